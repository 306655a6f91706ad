// qxapo-ctl: changes the effects' parameters: raw blocks of the parameter store, presets, the
// equalizer, the meters, speaker requests and the master volume.
#include <iostream>

#include "ctl_commands.h"
#include "qxplat/com.h"

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = qxtool::run_ctl(args, std::cout, std::cerr);
    std::cout.flush();
    CoUninitialize();
    return status;
}
