// The save dialog on Windows: the system's own "Save As" dialog, through FLTK's native chooser. It asks
// itself before an existing file is replaced, in the system's words.
#include <FL/Fl_Native_File_Chooser.H>

#include <string>

#include "lang/Translate.h"
#include "widgets/SkinSaveDialog.h"

namespace {

// "Executable|*.exe" as the native chooser takes it: a "description<TAB>pattern" line per entry.
std::string NativeFilterFromPairs(const std::string& pairs) {
  std::string filter;
  size_t start = 0;
  while (start < pairs.size()) {
    const size_t bar = pairs.find('|', start);
    if (bar == std::string::npos) break;
    const size_t end = pairs.find('|', bar + 1);
    const std::string description = pairs.substr(start, bar - start);
    const std::string pattern = pairs.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
    if (!filter.empty()) filter += '\n';
    filter += description + '\t' + pattern;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return filter;
}

}  // namespace

bool TSkinSaveDialog::Execute() {
  AsksBeforeReplacing = true;
  Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  const std::string title = lang::Tr("Save As");
  chooser.title(title.c_str());
  chooser.options(Fl_Native_File_Chooser::SAVEAS_CONFIRM);
  std::string directory = InitialDir;
  std::string offered = FileName;
  if (const size_t slash = FileName.find_last_of("\\/"); slash != std::string::npos) {
    directory = FileName.substr(0, slash);
    offered = FileName.substr(slash + 1);
  }
  if (!directory.empty()) chooser.directory(directory.c_str());
  if (!offered.empty()) chooser.preset_file(offered.c_str());
  const std::string filter = NativeFilterFromPairs(Filter);
  if (!filter.empty()) chooser.filter(filter.c_str());
  // 0: a name was chosen; 1: cancelled; -1: the dialog failed, which counts as no choice.
  if (chooser.show() != 0 || chooser.filename() == nullptr || *chooser.filename() == '\0') return false;
  FileName = chooser.filename();
  return true;
}
