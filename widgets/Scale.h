#pragma once
// Every measure of the program's windows is given for 96 dots per inch; Scale() converts them to the
// screen's resolution so that text and controls keep their physical size on high-DPI screens.

// The screen's DPI divided by 96, read once after the display opens (the first call opens it), and
// kept between 1 and 4: a reported resolution below 96 comes from a monitor that misreports its size,
// and shrinking the layout below its design size would only make the text hard to read.
double Scale();

// A 96-DPI pixel measure converted to the screen's pixels, rounded to the nearest pixel.
int Scaled(int px96);
