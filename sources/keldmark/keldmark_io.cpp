#include "keldmark_io.hpp"

#include "stop.hpp"

namespace keldmark {

void handle_err(int status) {
    if (status != 0) throw stop{"Stopped"};
}

void rd_netcdf(modnetcdf&, const std::string&) { throw stop{"Stopped"}; }

void wr_netcdf(const modnetcdf&, const std::string&) { throw stop{"Stopped"}; }

}  // namespace keldmark
