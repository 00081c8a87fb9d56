// How fast TXmlReader reads compared with pugixml, on the same generated catalogue file; and how long the
// program's whole reading of a full (501-entry) catalogue takes.
//   xml_bench [MEGABYTES] [REPETITIONS]     (defaults 20 and 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "catalogue/Catalogue.h"
#include "xml/XmlReader.h"

namespace {

using Clock = std::chrono::steady_clock;

// A catalogue as the update server would serve it, repeated until it reaches the size: versions with
// three editions each, links with query strings, a comment now and then.
std::string GenerateCatalogue(std::size_t size, int maxEditions) {
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SorvanticUpdater>\n  <PelidrovDTF>\n";
    const char* const tail = "  </PelidrovDTF>\n</SorvanticUpdater>\n";
    int editions = 0;
    for (int v = 0; text.size() < size && (maxEditions < 0 || editions < maxEditions); ++v) {
        const std::string number = std::to_string(v);
        text += "    <!-- build " + number + " -->\n";
        text += "    <Version Major=\"9\" Minor=\"0\" Release=\"" + std::to_string(v / 100) + "\" Build=\"" + number +
                "\">\n";
        const char* kinds[][2] = {{"Full", "x64"}, {"Full", "x86"}, {"Demo", "x64"}};
        for (const auto& kind : kinds) {
            if (maxEditions >= 0 && editions >= maxEditions) break;
            text += std::string("      <") + kind[0] + " CPU=\"" + kind[1] +
                    "\" Link=\"http://updates.pelidrov.example/downloads/9.0/" + number + "/PelidrovDTF-" + kind[1] +
                    "-setup.exe?channel=stable&amp;lang=en\"/>\n";
            ++editions;
        }
        text += "    </Version>\n";
    }
    return text + tail;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of each run of the action.
std::vector<double> Time(int repetitions, const std::function<void()>& action) {
    std::vector<double> seconds;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        action();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 20;
    const int repetitions = argc > 2 ? std::stoi(argv[2]) : 9;

    const std::string big = WriteTemp("pelidrov_xml_bench_big.xml", GenerateCatalogue(megabytes << 20, -1));
    const double mb = static_cast<double>(std::filesystem::file_size(big)) / (1024.0 * 1024.0);

    std::size_t sink = 0;  // keeps the work observable
    const auto readOurs = [&] {
        xml::TXmlReader reader;
        reader.LoadFromFile(big);
        sink += reader.FindNode("SorvanticUpdater")->ChildNodes()[0].ChildNodes().Count();
    };
    const auto readPugi = [&] {
        pugi::xml_document document;
        if (!document.load_file(big.c_str())) std::abort();
        sink += document.child("SorvanticUpdater").first_child().empty() ? 0 : 1;
    };
    // Alternate the two, so that a change of the machine's load falls on both alike.
    std::vector<double> ours, pugi;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(Time(1, readOurs)[0]);
        pugi.push_back(Time(1, readPugi)[0]);
    }
    const double oursRate = mb / Median(ours);
    const double pugiRate = mb / Median(pugi);
    std::printf("catalogue file: %.1f MB, %d repetitions, medians\n", mb, repetitions);
    std::printf("TXmlReader::LoadFromFile  %8.1f MB/s\n", oursRate);
    std::printf("pugixml load_file         %8.1f MB/s\n", pugiRate);
    std::printf("ratio (ours / pugixml)    %8.2f\n", oursRate / pugiRate);

    const std::string full = WriteTemp("pelidrov_xml_bench_501.xml", GenerateCatalogue(SIZE_MAX, 501));
    auto table = std::make_unique<TSVUpdateSWTable>();
    const auto reading = Time(repetitions * 20, [&] {
        int32_t count = 0;
        ReadCatalogue(full, std::string(SoftwareName), *table, count);
        sink += static_cast<std::size_t>(count);
    });
    std::printf("ReadCatalogue, 501 entries (%.1f KB)  %8.1f us\n",
                static_cast<double>(std::filesystem::file_size(full)) / 1024.0, Median(reading) * 1e6);

    std::filesystem::remove(big);
    std::filesystem::remove(full);
    return sink == 0 ? 1 : 0;
}
