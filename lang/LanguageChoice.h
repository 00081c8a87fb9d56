#pragma once
// Which of the program's languages the user gets, from the languages the system says the user wants.
#include <string>
#include <vector>

namespace lang {

// The first of preferences (most wanted first) that the program has, as its code: "de_AT.UTF-8" and
// "de-DE" give "de"; "pt" and "pt_BR" give "pt_BR"; "zh_CN", "zh-Hans" and "zh-Hans-CN" give "zh_CN";
// "qps" and Windows' "qps-ploc" the test language. A preference for English ("en_GB", "C", "POSIX")
// stops the search with "en", and so does the end of the list: a region the program has no catalogue
// for ("pt_PT", "zh_TW") is not given another region's texts.
std::string ChooseLanguage(const std::vector<std::string>& preferences);

}  // namespace lang
