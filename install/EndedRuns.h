#pragma once
// What earlier runs of the program that were killed or crashed left behind, and its removal at start-up.
#include <string>
#include <vector>

#include "platform/RunFiles.h"

// The anchors of the program's run files: the setup download's ("tmpXXXXXX.tmp", its setup file
// "tmpXXXXXX.exe" beside it) and the catalogue download's ("Update-XXXXXX.tmp", with "Update-XXXXXX.xml"
// and its signature).
std::vector<platform::RunFilePattern> ProgramRunFilePatterns();

// Removes the files of ended runs from the program's own private folders (the temporary folder and,
// where setup files go elsewhere, the setup folder): anchors that no living run holds, with their
// companions. Files of a program running beside this one are held, and stay; nothing outside those
// folders is ever looked at, so other programs' files of similar names are safe. Returns the full
// names removed. Without a folder to clean nothing happens: the run that needs one reports why.
std::vector<std::string> RemoveFilesOfEndedRuns();
