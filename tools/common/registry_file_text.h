// The registry file the stand-in reads, as the tools name it in messages.
#pragma once

#include <string>

// Its path, or why there is none to show.
std::string RegistryFileText();
