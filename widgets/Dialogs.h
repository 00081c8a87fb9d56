#pragma once
// Modal message boxes, centred on the screen. Each runs its own event loop until dismissed. The box
// window is titled with its caption and publishes its text as the window property "_PELIDROV_TEXT"
// (UTF-8), so that automation can read what it says.
#include <string>

class Fl_Double_Window;

// Caption "Error", error icon, one "OK" button.
void MessageDlgError(const std::string& text);
// Caption "Confirm", question icon, "&Yes" (the default: focused, Enter) and "&No". True for Yes;
// closing the box counts as No.
bool MessageDlgConfirm(const std::string& text);
// Caption "Confirm Save As", question icon, "&Yes" and "&No" (the default: a replaced file cannot be
// had back). True for Yes; closing the box counts as No.
bool MessageDlgConfirmReplace(const std::string& text);
// Caption Application().Title, no icon, one "OK" button.
void ShowMessage(const std::string& text);
// An error box with the given caption; used for errors that escape event handlers.
void ErrorBox(const std::string& caption, const std::string& text);

// Shows a box's window as every box of the program is shown: centred on the primary screen (never off
// its top-left corner), modal, with the tool-window frame. The caller then runs its loop until the
// window hides.
void ShowModalBox(Fl_Double_Window& win);
