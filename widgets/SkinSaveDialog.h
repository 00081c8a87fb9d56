#pragma once
// The modal save-file dialog, titled "Save As": the system's own where FLTK can show it (Windows), which
// asks before an existing file is replaced; elsewhere FLTK's file chooser in its "create" mode, centred
// on the screen, which does not ask. It offers FileName, filters the listing by Filter and adds no
// default extension.
#include <string>

class TSkinSaveDialog {
 public:
  // Pairs of description and pattern(s) separated by '|', several patterns of one entry by ';':
  // "Executable|*.exe" or "Programs|*.exe;*.com|All files|*.*".
  std::string Filter;
  // The offered name before Execute (a bare name is offered in InitialDir); the chosen full file
  // name after an accepted Execute.
  std::string FileName;
  // Folder listed first when FileName names none; empty: the current directory.
  std::string InitialDir;

  // After Execute: whether the dialog itself asked the user before accepting the name of an existing
  // file, so that the caller need not ask again.
  bool AsksBeforeReplacing = false;

  // Shows the dialog and waits until it is closed; true when the user accepted a file name.
  bool Execute();
};

// A '|'-separated filter converted to the file chooser's form: "Executable (*.exe)" per entry,
// entries separated by tabs, several patterns of one entry as "{*.exe,*.com}". A trailing description
// without a pattern is dropped.
std::string FltkFilterFromPairs(const std::string& filter);
