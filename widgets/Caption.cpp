/*
 * Turns a caption into its drawn text, and measures a caption in the given font.
 */
#include "widgets/Caption.h"

#include <FL/fl_draw.H>

std::string ShownCaption(std::string_view caption) {
    std::string shown;
    for (size_t i = 0; i < caption.size(); ++i) {
        // An '&' in last place has nothing after it, so it is kept and drawn.
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        shown += caption[i];
    }
    return shown;
}

int CaptionWidth(const std::string& caption, int font, int size) {
    fl_font(font, size);
    int w = 0, h = 0;
    fl_measure(caption.c_str(), w, h, 0);
    return w;
}
