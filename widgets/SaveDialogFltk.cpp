// The save dialog where the system has none of its own that FLTK can show: FLTK's file chooser in its
// "create" mode. It asks nothing before an existing file would be replaced; the caller asks.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <string>

#include "lang/Translate.h"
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

// The chooser's own words, in the user's language. FLTK keeps them in its class's static fields, which
// must point at texts that live as long as the program.
void TranslateChooserLabels() {
  static const std::string labels[] = {
      lang::Tr("Cancel"),          lang::Tr("File name:"),   lang::Tr("Show:"),
      lang::Tr("All Files (*)"),   lang::Tr("New Folder?"),  lang::Tr("Create a new folder."),
      lang::Tr("Favorites"),       lang::Tr("Add to Favorites"), lang::Tr("Manage Favorites"),
      lang::Tr("File Systems"),    lang::Tr("Show hidden files"), lang::Tr("Preview"),
  };
  fl_cancel = labels[0].c_str();  // the chooser's Cancel button takes FLTK's common word
  Fl_File_Chooser::filename_label = labels[1].c_str();
  Fl_File_Chooser::show_label = labels[2].c_str();
  Fl_File_Chooser::all_files_label = labels[3].c_str();
  Fl_File_Chooser::new_directory_label = labels[4].c_str();
  Fl_File_Chooser::new_directory_tooltip = labels[5].c_str();
  Fl_File_Chooser::favorites_label = labels[6].c_str();
  Fl_File_Chooser::add_favorites_label = labels[7].c_str();
  Fl_File_Chooser::manage_favorites_label = labels[8].c_str();
  Fl_File_Chooser::filesystems_label = labels[9].c_str();
  Fl_File_Chooser::hidden_label = labels[10].c_str();
  Fl_File_Chooser::preview_label = labels[11].c_str();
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
  TranslateChooserLabels();
  const std::string title = lang::Tr("Save As"), save = lang::Tr("Save");
  Fl_File_Chooser chooser(directory.c_str(), pattern.empty() ? nullptr : pattern.c_str(),
                          Fl_File_Chooser::CREATE, title.c_str());
  chooser.preview(0);
  chooser.ok_label(save.c_str());
  chooser.show();
  // The chooser opens its window at the mouse; move it to the centre of the primary screen. A
  // window just shown is the first in FLTK's list of windows.
  Fl_Window* window = Fl::first_window();
  if (window && window->label() && window->label() == title) {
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
