// Layout of the velocity-field file: names of its dimensions, variables and attributes, and the
// record columns they map to. Shared by every reader and writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "modnetcdf.hpp"

namespace cdf_layout {

// One vector variable: name suffix ("vec_X", "vec2_X") and column of v / v2.
struct vector_item {
    const char* suffix;
    int column;
};

// The float vector variables in their order of definition; Z only when nb_dim is 3, W only when nb_coord is 3.
inline constexpr std::array<vector_item, 8> vector_items{{
    {"X", 1}, {"Y", 2}, {"Z", 8}, {"U", 3}, {"V", 4}, {"W", 9}, {"C", 5}, {"F", 6}}};
inline constexpr int z_column = 8;
inline constexpr int w_column = 9;
inline constexpr int mark_column = 7;  // "Keldmark"
inline constexpr int patch_columns = 14;

// The patch-grid variables, columns 1 to 14 of vd / vd2.
inline constexpr std::array<const char*, patch_columns> patch_items{
    "patch_X",     "patch_Y",      "patch_U",      "patch_V",      "patch_DUDX",   "patch_DUDY",   "patch_DVDX",
    "patch_DVDY",  "patch0_U",     "patch0_V",     "patch0_DUDX",  "patch0_DUDY",  "patch0_DVDX",  "patch0_DVDY"};

inline bool present(const vector_item& it, int32_t nb_coord, int32_t nb_dim) {
    if (it.column == z_column) return nb_dim == 3;
    if (it.column == w_column) return nb_coord == 3;
    return true;
}

// Columns of v and v2: 7 (X, Y, U, V, C, F, mark), 9 whenever the field has a Z or a W, so that
// column 8 is always Z and column 9 always W.
inline int vector_width(int32_t nb_coord, int32_t nb_dim) { return nb_coord == 3 || nb_dim == 3 ? 9 : 7; }

// Names of one field's items in the file (field 1 or 2).
struct field_names {
    int field;
    std::string prefix;         // "vec" / "vec2"
    std::string vectors_dim;    // "nb_vectors" / "nb_vectors2"
    std::string patch_dim;      // "nb_vec_patch" / "nb_vec2_patch"
    std::string fix, patch;     // step flags
    std::string patch_nx, patch_ny, ro_patch, kc_patch;

    explicit field_names(int f)
        : field(f),
          prefix(f == 1 ? "vec" : "vec2"),
          vectors_dim(f == 1 ? "nb_vectors" : "nb_vectors2"),
          patch_dim(f == 1 ? "nb_vec_patch" : "nb_vec2_patch"),
          fix(f == 1 ? "fix" : "fix2"),
          patch(f == 1 ? "patch" : "patch2"),
          patch_nx(f == 1 ? "patch_nx" : "patch2_nx"),
          patch_ny(f == 1 ? "patch_ny" : "patch2_ny"),
          ro_patch(f == 1 ? "ro_patch" : "ro2_patch"),
          kc_patch(f == 1 ? "kc_patch" : "kc2_patch") {}

    // "vec_X", "vec2_Keldmark", "vec_patch0_U", ...
    std::string var(std::string_view suffix) const { return prefix + "_" + std::string(suffix); }
};

// One field's members of the record (M is modnetcdf or const modnetcdf).
template <class M>
struct field_of {
    template <class T>
    using ref = std::conditional_t<std::is_const_v<M>, const T&, T&>;

    ref<int32_t> nb_vectors;
    ref<table2<float>> v;
    ref<int32_t> fix;
    ref<int32_t> user1;
    ref<table1<int32_t>> v_user1;
    ref<int32_t> patch;
    ref<int32_t> nb_vec_patch;
    ref<int32_t> patch_nx, patch_ny;
    ref<table2<float>> vd;
    ref<double> ro;
    ref<float> kc;
};

template <class M>
field_of<M> field(M& c, int f) {
    if (f == 1)
        return {c.nb_vectors, c.v, c.fix, c.user1_1, c.v_user1_1, c.patch, c.nb_vec_patch,
                c.patch_nx, c.patch_ny, c.vd, c.ro, c.kc};
    return {c.nb_vectors2, c.v2, c.fix2, c.user1_2, c.v_user1_2, c.patch2, c.nb_vec2_patch,
            c.patch2_nx, c.patch2_ny, c.vd2, c.ro2, c.kc2};
}

}  // namespace cdf_layout
