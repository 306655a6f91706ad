// qxapo-host: puts audio through the effects, offline into files or in real time into a sink,
// and manages the endpoints they are attached to.
#include <csignal>
#include <iostream>

#include "host_commands.h"
#include "qxplat/com.h"

int main(int argc, char** argv) {
    // Beyond a file size limit, a write should fail and be reported, not kill the process
    // with the output half-written.
    std::signal(SIGXFSZ, SIG_IGN);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = qxhost::run_host(args, std::cout, std::cerr);
    std::cout.flush();
    CoUninitialize();
    return status;
}
