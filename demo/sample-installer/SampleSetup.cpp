// A stand-in installer: it shows a small "Pelidrov DTF Setup" window with a progress bar for a moment
// and exits 0, or with the code it is told. The demo serves it as every build's setup file, and the
// end-to-end tests read its log to learn that it ran, for how long, and with how many arguments.
//
// PELIDROV_SAMPLE_SECONDS  how long the window stays (default 2; 0 to 600)
// PELIDROV_SAMPLE_LOG      a file to which one line "ran <start-epoch-ms> <end-epoch-ms> <argument count>"
//                          is appended when the run ends
// PELIDROV_SAMPLE_CWD      a file that gets the folder the setup was started in (its working folder)
// PELIDROV_SAMPLE_ARGS     a file that gets the arguments, each followed by a line break (so one that
//                          holds a line break itself cannot be told apart)
// PELIDROV_SAMPLE_EXIT     the exit code to end with, as a real installer reports failure or a needed
//                          restart (0 to 255; default 0, also for any other text)
//
// Without a display it writes its log line and returns at once, with that exit code too.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long long EpochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long g_startMs = 0;
int g_argumentCount = 0;

// Appends the run's line to the log named by the environment, if any. A log that cannot be written
// is passed over: the stand-in must never fail the install it pretends to be.
void WriteLog() {
    const char* path = std::getenv("PELIDROV_SAMPLE_LOG");
    if (path == nullptr || *path == '\0') return;
    std::ofstream log(path, std::ios::app);
    log << "ran " << g_startMs << ' ' << EpochMs() << ' ' << g_argumentCount << '\n';
}

// Writes the working folder to the file the environment names, if any: the tests learn from it where
// the downloader started its installer.
void WriteWorkingFolder() {
    const char* path = std::getenv("PELIDROV_SAMPLE_CWD");
    if (path == nullptr || *path == '\0') return;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return;
    const std::u8string text = folder.u8string();
    std::ofstream(path, std::ios::binary) << std::string(text.begin(), text.end());
}

// Writes the arguments to the file the environment names, if any: the tests learn from it how the
// downloader split the installer's command line.
void WriteArguments(int argc, char** argv) {
    const char* path = std::getenv("PELIDROV_SAMPLE_ARGS");
    if (path == nullptr || *path == '\0') return;
    std::ofstream file(path, std::ios::binary);
    for (int i = 1; i < argc; ++i) file << argv[i] << '\n';
}

int ExitCode() {
    const char* text = std::getenv("PELIDROV_SAMPLE_EXIT");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long code = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || code < 0 || code > 255) return 0;
    return static_cast<int>(code);
}

double SecondsToShow() {
    const char* text = std::getenv("PELIDROV_SAMPLE_SECONDS");
    if (text == nullptr || *text == '\0') return 2.0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(seconds >= 0.0)) return 2.0;
    return std::min(seconds, 600.0);
}

// FLTK reports a display it cannot open through its fatal-error hook; here that only means there is
// nothing to show, so the run ends at once, as a run without a display does.
void NoDisplay(const char*, ...) {
    WriteLog();
    std::exit(ExitCode());
}

struct Setup {
    Fl_Double_Window* window = nullptr;
    Fl_Progress* bar = nullptr;
    Clock::time_point started;
    double seconds = 2.0;
};

void Tick(void* data) {
    auto* setup = static_cast<Setup*>(data);
    const double elapsed = std::chrono::duration<double>(Clock::now() - setup->started).count();
    const double done = setup->seconds > 0.0 ? std::min(1.0, elapsed / setup->seconds) : 1.0;
    setup->bar->value(static_cast<float>(done * 100.0));
    static std::string percent;
    percent = std::to_string(static_cast<int>(done * 100.0)) + "%";
    setup->bar->label(percent.c_str());
    if (done >= 1.0) {
        setup->window->hide();  // the last window hidden ends Fl::run()
        return;
    }
    Fl::repeat_timeout(0.05, Tick, data);
}

}  // namespace

int main(int argc, char** argv) {
    g_startMs = EpochMs();
    g_argumentCount = argc - 1;
    WriteWorkingFolder();
    WriteArguments(argc, argv);

    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        WriteLog();
        return ExitCode();
    }
    Fl::fatal = NoDisplay;
    Fl::scheme("gtk+");

    Setup setup;
    setup.seconds = SecondsToShow();

    Fl_Double_Window window(380, 130, "Pelidrov DTF Setup");
    Fl_Box text(20, 18, 340, 40, "Installing Pelidrov DTF\xE2\x80\xA6");
    text.labelsize(16);
    text.labelfont(FL_HELVETICA_BOLD);
    text.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    Fl_Box hint(20, 52, 340, 20, "Please wait while the sample setup finishes.");
    hint.labelsize(12);
    hint.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    Fl_Progress bar(20, 84, 340, 26);
    bar.minimum(0.0f);
    bar.maximum(100.0f);
    bar.value(0.0f);
    bar.selection_color(fl_rgb_color(0x3b, 0x82, 0xc4));
    window.end();
    setup.window = &window;
    setup.bar = &bar;

    window.position((Fl::w() - window.w()) / 2, (Fl::h() - window.h()) / 2);
    window.show();
    setup.started = Clock::now();
    Fl::add_timeout(0.05, Tick, &setup);
    Fl::run();

    WriteLog();
    return ExitCode();
}
