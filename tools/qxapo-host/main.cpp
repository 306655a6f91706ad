// qxapo-host: puts audio through the effects, offline into files or in real time into a sink,
// and manages the endpoints they are attached to.
#include <iostream>

#include "host_commands.h"
#include "qxtools/platform_seam.h"

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int status = qxhost::run_host(qxtool::command_line(argc, argv), std::cout, std::cerr);
    std::cout.flush();
    CoUninitialize();
    return status;
}
