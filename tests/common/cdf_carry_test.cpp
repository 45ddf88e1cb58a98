// A rewrite carries over what the old file holds beyond the writer's own items.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <string>
#include <vector>

#include "cdf_read.hpp"
#include "cdf_write.hpp"
#include "full_record.hpp"
#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "modnetcdf.hpp"
#include "stop.hpp"

namespace {

using cdf_fixture::check;
using cdf_records::fill;

struct scratch : scratch_dir {
    scratch() : scratch_dir("cdf_carry_test") {}
};

modnetcdf first_field(int n) {
    modnetcdf c;
    c.nb_vectors = n;
    fill(c.v, n, 7, 0.5f);
    cdf_records::set_plane_scales(c);
    return c;
}

// Every part of the layout: marks, user columns, a second field and both grids.
modnetcdf full_record() {
    modnetcdf c = first_field(3);
    cdf_records::add_every_part(c, 7);
    return c;
}

void write_file(const std::string& path, const modnetcdf& c, const cdf_write_profile& p = {}, int mode = NC_CLOBBER) {
    int id = -1;
    check(nc_create(path.c_str(), mode, &id), "create " + path);
    cdf_write_contents(id, c, p);
    check(nc_close(id), "close " + path);
}

modnetcdf read_file(const std::string& path) {
    modnetcdf c;
    cdf_read_profile p;
    p.coords_first = true;
    p.run_attributes = true;
    console::capture quiet;
    cdf_read(path, c, p);
    return c;
}

cdf_write_profile carrying(const std::string& from, std::vector<std::string> not_carried = {}) {
    cdf_write_profile p;
    p.defining_attributes_line = false;
    p.carry_from = from;
    p.not_carried = std::move(not_carried);
    return p;
}

}  // namespace

// A file of the layout's items alone comes out of a carrying rewrite byte for byte as without carrying.
TEST(CdfCarry, LayoutOnlyFileIsRewrittenAsBefore) {
    const scratch d;
    const std::vector<modnetcdf> records = [] {
        std::vector<modnetcdf> r;
        r.push_back(first_field(5));
        r.push_back(full_record());
        return r;
    }();
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        write_file(d / "old.nc", records[k]);
        const modnetcdf c = read_file(d / "old.nc");
        write_file(d / "plain.nc", c);
        const run_result r = run([&] { write_file(d / "carried.nc", c, carrying(d / "old.nc")); });
        EXPECT_EQ(r.out.find("carried"), std::string::npos) << r.out;
        const std::string plain = e2e::read_file(d / "plain.nc");
        EXPECT_FALSE(plain.empty());
        EXPECT_TRUE(e2e::read_file(d / "carried.nc") == plain);
    }
}

// What readers would take in place of the writer's own flag or time is not carried beside it; left
// behind are the names given, and every variable on a dimension left behind (with a line).
TEST(CdfCarry, AlternativeNamesAndLeftBehindItems) {
    const scratch d;
    {
        cdf_fixture::builder b(d / "old.nc");
        b.dim("nb_vectors", 2);
        for (const char* v : {"vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F", "vec_Keldmark"})
            b.floats(v, "nb_vectors", {1.0f, 2.0f});
        b.dim("nb_vec_patch", 3);
        b.floats("old_grid_quality", "nb_vec_patch", {1, 2, 3});
        for (const char* a : {"nb_coord", "nb_dim"}) b.att(a, 2);
        b.att("constant_pixcm", 0);
        b.att("Absolut_time_T0", 2.5f);
        b.att("hart", 0);
        b.att("dt", 0.5f);
        b.att("Fix", 1);
        b.att("Patch", 0);
        b.att("qel1", 3);
        b.att("note", std::string("kept"));
        b.finish();
    }
    const modnetcdf c = read_file(d / "old.nc");
    ASSERT_EQ(c.fix, 1);
    const run_result r =
        run([&] { write_file(d / "new.nc", c, carrying(d / "old.nc", {"qel1", "nb_vec_patch"})); });
    EXPECT_EQ(r.out, " old_grid_quality not carried: its dimension nb_vec_patch is not carried\n");
    const cdf_fixture::reader f(d / "new.nc");
    EXPECT_EQ(f.dims(), std::vector<std::string>{"nb_vectors=2"});
    EXPECT_FALSE(f.has_var("old_grid_quality"));
    EXPECT_EQ(f.att_names(), (std::vector<std::string>{"qel1", "convect_flow", "nb_coord", "nb_dim",
                                                       "constant_pixcm", "absolut_time_T0", "hart", "dt", "title",
                                                       "fix", "Patch", "note"}));
    EXPECT_EQ(f.att_int("qel1"), 3);  // the writer's own, from the record
    EXPECT_EQ(f.att_int("Patch"), 0);
}

// A variable whose dimension the new file has with another length is not carried: the run stops
// before the file is complete.
TEST(CdfCarry, OtherLengthOfTheWritersDimensionStops) {
    const scratch d;
    write_file(d / "old.nc", first_field(3));
    cdf_fixture::redefine(d / "old.nc", [](int id) {
        int dim = -1, var = -1;
        check(nc_inq_dimid(id, "nb_vectors", &dim), "nb_vectors");
        check(nc_def_var(id, "vec_Quality", NC_INT, 1, &dim, &var), "vec_Quality");
    });
    const run_result r = run([&] { write_file(d / "new.nc", first_field(2), carrying(d / "old.nc")); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, " vec_Quality lies on nb_vectors of length 3; the new file's is 2\n");
}

// From a netCDF-4 file: groups and items of types that a classic file cannot hold are named and left
// behind, the rest is carried, multi-dimensional variables and scalars included.
TEST(CdfCarry, ItemsAClassicFileCannotHoldAreNamed) {
    const scratch d;
    write_file(d / "old.nc", first_field(2), {}, NC_CLOBBER | NC_NETCDF4);
    cdf_fixture::redefine(d / "old.nc", [](int id) {
        int vecs = -1, cams = -1, gain = -1, mask = -1, scalar = -1, group = -1;
        check(nc_inq_dimid(id, "nb_vectors", &vecs), "nb_vectors");
        check(nc_def_dim(id, "nb_cameras", 3, &cams), "nb_cameras");
        const int dims[] = {cams, vecs};
        check(nc_def_var(id, "gain", NC_SHORT, 2, dims, &gain), "gain");
        check(nc_def_var(id, "mask", NC_UBYTE, 1, &vecs, &mask), "mask");
        check(nc_def_var(id, "scale", NC_DOUBLE, 0, nullptr, &scalar), "scale");
        const char* text = "by hand";
        check(nc_put_att_string(id, NC_GLOBAL, "history", 1, &text), "history");
        check(nc_put_att_text(id, gain, "units", 2, "dB"), "units");
        check(nc_def_grp(id, "extra", &group), "group");
        check(nc_enddef(id), "enddef");
        const short g[] = {1, 2, 3, 4, 5, 6};
        check(nc_put_var_short(id, gain, g), "gain data");
        const double s = 0.5;
        check(nc_put_var_double(id, scalar, &s), "scale data");
    });
    const modnetcdf c = read_file(d / "old.nc");
    const run_result r = run([&] { write_file(d / "new.nc", c, carrying(d / "old.nc")); });
    EXPECT_EQ(r.out,
              " group extra not carried: a classic file holds no groups\n"
              " mask not carried: its type has no classic form\n"
              " history not carried: its type has no classic form\n");
    const cdf_fixture::reader f(d / "new.nc");
    EXPECT_EQ(f.format(), NC_FORMAT_CLASSIC);
    EXPECT_EQ(f.dims(), (std::vector<std::string>{"nb_vectors=2", "nb_cameras=3"}));
    int gain = -1, scale = -1;
    check(nc_inq_varid(f.id(), "gain", &gain), "gain");
    short g[6] = {};
    check(nc_get_var_short(f.id(), gain, g), "gain data");
    EXPECT_EQ(std::vector<short>(g, g + 6), (std::vector<short>{1, 2, 3, 4, 5, 6}));
    char units[3] = {};
    check(nc_get_att_text(f.id(), gain, "units", units), "units");
    EXPECT_STREQ(units, "dB");
    double s = 0;
    check(nc_inq_varid(f.id(), "scale", &scale), "scale");
    check(nc_get_var_double(f.id(), scale, &s), "scale data");
    EXPECT_EQ(s, 0.5);
}
