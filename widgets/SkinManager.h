#pragma once
// The program's one built-in theme and the drawing of its parts. TSkinManager makes the theme
// active for every control: the colours FLTK draws with, and box types registered for FLTK's own
// widgets (plain buttons, input fields, the file chooser) so that they match the skinned widgets.
#include <FL/Enumerations.H>

struct TTheme {
  Fl_Color Face;             // window and page background (the button face)
  Fl_Color Text;             // window text
  Fl_Color DisabledText;     // text of a disabled control on the face
  Fl_Color Accent;           // selection, checked glyphs, focus
  Fl_Color FieldBackground;  // input fields
  Fl_Color FieldBorder;      // single borders of fields, lists and the gauge
  Fl_Color FocusBorder;

  Fl_Color ListBackground;      // dark, so that the list's near-white font reads well
  Fl_Color ListText;            // RGB(240, 241, 242)
  Fl_Color ListSelection;       // background of the selected item
  Fl_Color ListSelectionText;

  Fl_Color ButtonTop, ButtonBottom, ButtonBorder;     // raised face: vertical gradient
  Fl_Color ButtonPressed, ButtonPressedBorder;
  Fl_Color ButtonDisabled, ButtonDisabledBorder;

  Fl_Color GaugeTrack, GaugeBar, GaugeText, GaugeTextOnBar;

  Fl_Color AbortRed, ErrorRed, QuestionBlue, GlyphMark, DisabledGlyph;

  Fl_Font Font;       // a sans font through Xft
  int FontSize96;     // default text height at 96 DPI
};

class TSkinManager {
 public:
  // Applies the theme: FLTK's colour map, default font size and box types. Needs an open display
  // (for the screen's scale); safe to call more than once.
  void Activate();
  static const TTheme& Theme();
};

// Drawing of the theme's parts, shared by the skinned widgets and the dialogs. Shapes are rendered
// anti-aliased at the screen's scale; all coordinates are screen pixels.
namespace skin {

enum class TButtonLook { Normal, Focused, Pressed, Disabled };

// Side of the square check glyph in screen pixels for the given 96-DPI size.
int CheckGlyphSize(int size96 = 16);
// A check box glyph; `onDark` picks the variant drawn on the list's dark background.
void DrawCheckGlyph(int x, int y, int size, bool checked, bool enabled, bool onDark);
void DrawButtonFace(int x, int y, int w, int h, TButtonLook look);
// Red circle with a white cross; grey when disabled.
void DrawAbortGlyph(int x, int y, int size, bool enabled);
void DrawErrorIcon(int x, int y, int size);
void DrawQuestionIcon(int x, int y, int size);
// A thin accent frame inside the rectangle that shows keyboard focus.
void DrawFocusFrame(int x, int y, int w, int h);
// `a` mixed toward `b`: weightA 1 gives a, 0 gives b.
Fl_Color Mix(Fl_Color a, Fl_Color b, double weightA);

}  // namespace skin
