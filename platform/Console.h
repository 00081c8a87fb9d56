#pragma once
// The console of the program that started this one, for the modes that print (--help, --list, the
// reasons of a quiet install). On POSIX a program always writes to the terminal it was started from;
// a Windows GUI program has none until it attaches to its parent's console.
namespace platform {

// Makes standard output and standard error reach the parent's console where they reach nothing yet.
// Does nothing where they already lead somewhere (a terminal, a file, a pipe).
void AttachParentConsole();

}  // namespace platform
