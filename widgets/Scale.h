#pragma once
// Every measure of the program's windows is given for 96 dots per inch; Scale() converts them to the
// resolution of the monitor the program's window is on, so that text and controls keep their physical
// size on every monitor.

// The monitor's DPI divided by 96: the primary monitor's until a window reports another (the first
// call opens the display). Below 1 on low-resolution monitors too.
double Scale();

// Makes the scale the one for a monitor of this DPI. A DPI outside 24 .. 384 is not a real monitor's
// (a driver that misreports the screen's size) and keeps the scale as it is. Returns whether the scale
// changed, so that the caller lays its windows out again.
bool SetScaleForDpi(double dpi);

// A 96-DPI pixel measure converted to the monitor's pixels, rounded to the nearest pixel.
int Scaled(int px96);
