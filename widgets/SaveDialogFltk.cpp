// The save dialog where the system has none of its own that FLTK can show: FLTK's file chooser in its
// "create" mode. It asks nothing before an existing file would be replaced; the caller asks.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <string>

#include "platform/Display.h"
#include "widgets/SkinSaveDialog.h"

namespace {

Fl_File_Input* FindNameField(Fl_Group* group) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* child = group->child(i);
    if (auto* field = dynamic_cast<Fl_File_Input*>(child)) return field;
    if (Fl_Group* inner = child->as_group())
      if (Fl_File_Input* field = FindNameField(inner)) return field;
  }
  return nullptr;
}

}  // namespace

bool TSkinSaveDialog::Execute() {
  AsksBeforeReplacing = false;
  platform::OpenDisplay();
  std::string directory = InitialDir.empty() ? "." : InitialDir;
  std::string offered = FileName;
  if (const size_t slash = FileName.rfind('/'); slash != std::string::npos) {
    directory = slash == 0 ? "/" : FileName.substr(0, slash);
    offered = FileName.substr(slash + 1);
  }
  const std::string pattern = FltkFilterFromPairs(Filter);
  Fl_File_Chooser chooser(directory.c_str(), pattern.empty() ? nullptr : pattern.c_str(),
                          Fl_File_Chooser::CREATE, "Save As");
  chooser.preview(0);
  chooser.ok_label("Save");
  chooser.show();
  // The chooser opens its window at the mouse; move it to the centre of the primary screen. A
  // window just shown is the first in FLTK's list of windows.
  Fl_Window* window = Fl::first_window();
  if (window && window->label() && std::string(window->label()) == "Save As") {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh, 0);
    window->position(std::max(sx, sx + (sw - window->w()) / 2), std::max(sy, sy + (sh - window->h()) / 2));
    // The chooser reacts to every key in the name field: it completes names and, at each '/', changes
    // to the folder typed so far, resolving an empty one to the current directory, which scrambles a
    // full path typed or pasted from its start. The field reports only Enter instead, so whatever
    // is typed is taken as it stands.
    if (Fl_File_Input* field = FindNameField(window)) field->when(FL_WHEN_ENTER_KEY_ALWAYS);
  }
  // The name is offered after the listing has been read, so the chooser cannot replace it; it is
  // given with its folder, as the chooser would resolve a bare name against the current directory.
  if (!offered.empty()) {
    const std::string full = directory == "/" ? "/" + offered : directory + "/" + offered;
    chooser.value(full.c_str());
  }
  while (chooser.shown()) Fl::wait();
  const char* chosen = chooser.value();
  if (chooser.count() == 0 || !chosen || !*chosen) return false;
  FileName = chosen;
  return true;
}
