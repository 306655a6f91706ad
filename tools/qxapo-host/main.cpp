// qxapo-host: puts audio through the effects, offline into files or in real time into a sink,
// and manages the endpoints they are attached to.
#include <iostream>

#include "host_commands.h"
#include "qxplat/com.h"

int main(int argc, char** argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = qxhost::run_host(args, std::cout, std::cerr);
    std::cout.flush();
    CoUninitialize();
    return status;
}
