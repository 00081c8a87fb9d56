#pragma once
// A control's caption as FLTK draws it: "&" marks the next letter as the control's keyboard key and
// is not drawn ("&&" draws one "&").
#include <string>
#include <string_view>

// The caption as the user reads it: "&Abort" → "Abort", "Save && Exit" → "Save & Exit".
std::string ShownCaption(std::string_view caption);

// The width of the caption in this font and size, as FLTK draws it (fl_measure).
int CaptionWidth(const std::string& caption, int font, int size);
