// velmora-host's help: the whole of it, and each command's, which shows only
// the options and exit codes that command has.
#pragma once

#include <string>

namespace tool {

void printMainHelp();
// False when there is no such command.
bool printCommandHelp(const std::string& command);

}  // namespace tool
