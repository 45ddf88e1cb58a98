#include "stop.hpp"

#include <csignal>
#include <iostream>
#include <new>
#include <stdexcept>

#include "console.hpp"

int run_program(const char* program, stop_style style, const std::function<void()>& body) {
    // Beyond a file-size limit a write fails, and the old file stays, instead of the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        body();
        return exit_status::ok;
    } catch (const stop& s) {
        if (!s.word.empty()) console::raw(style == stop_style::prefixed ? "STOP " + s.word : s.word);
        return s.status;
    } catch (const io_failure& e) {
        console::out().flush();
        std::cerr << program << ": " << e.what() << std::endl;
        return exit_status::io_failure;
    } catch (const std::length_error&) {
        console::out().flush();
        std::cerr << program << ": out of memory (table too large)" << std::endl;
        return exit_status::io_failure;
    } catch (const std::bad_alloc&) {
        console::out().flush();
        std::cerr << program << ": out of memory" << std::endl;
        return exit_status::io_failure;
    } catch (const std::exception& e) {
        // Last resort: one line, never an abort.
        console::out().flush();
        std::cerr << program << ": " << e.what() << std::endl;
        return exit_status::io_failure;
    }
}
