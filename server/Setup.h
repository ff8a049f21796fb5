// Installing the product into a machine root: the one setting the installation owns.
#pragma once

#include <string>

namespace tw {

// The program directory as stored: absolute, ending with exactly one "/".
std::string ProgramDirectoryText(const std::string& directory);

// Writes "Setup" "Program Path" of the settings key under HKEY_LOCAL_MACHINE (under the
// registry lock) and nothing else. Raises when the registry cannot be written.
void InstallProduct(const std::string& programDirectory);

} // namespace tw
