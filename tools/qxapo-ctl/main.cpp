// qxapo-ctl: changes the effects' parameters: raw blocks of the parameter store, presets, the
// equalizer, the meters, speaker requests and the master volume.
#include <iostream>

#include "qxctl/ctl_commands.h"
#include "qxtools/platform_seam.h"

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::string> args = qxtool::command_line(argc, argv);
    int status = qxtool::run_ctl(args, std::cout, std::cerr);
    std::cout.flush();
    CoUninitialize();
    return status;
}
