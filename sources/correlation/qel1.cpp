#include "qel1.hpp"

#include <memory>

#include "stop.hpp"

void qel1_run(qel1_state& s, const std::vector<std::string>& args) {
    (void)s;
    (void)args;
}

int qel1_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto s = std::make_unique<qel1_state>();
    return run_program("qel1", stop_style::prefixed, [&] { qel1_run(*s, args); });
}
