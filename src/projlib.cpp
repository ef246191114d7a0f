#include "projlib.h"

#include "dynlib.h"

// The run-time name of PROJ's library, which CMake reads from it.
#ifndef LYRDUMP_PROJ_LIBRARY
#define LYRDUMP_PROJ_LIBRARY "libproj.so.25"
#endif
constexpr const char *PROJ_LIBRARY = LYRDUMP_PROJ_LIBRARY;

// Loads PROJ's library and finds its functions, or stops the run.
static ProjFunctions LoadProj()
{
    ProjFunctions proj{};
    const LibrarySymbol asSymbols[] = {
        {"proj_context_create", &proj.context_create},
        {"proj_context_destroy", &proj.context_destroy},
        {"proj_log_func", &proj.log_func},
        {"proj_log_level", &proj.log_level},
        {"proj_context_set_enable_network", &proj.context_set_enable_network},
        {"proj_context_use_proj4_init_rules",
         &proj.context_use_proj4_init_rules},
        {"proj_context_errno", &proj.context_errno},
        {"proj_context_errno_string", &proj.context_errno_string},
        {"proj_destroy", &proj.destroy},
        {"proj_create_from_wkt", &proj.create_from_wkt},
        {"proj_string_list_destroy", &proj.string_list_destroy},
        {"proj_is_crs", &proj.is_crs},
        {"proj_get_type", &proj.get_type},
        {"proj_crs_get_sub_crs", &proj.crs_get_sub_crs},
        {"proj_get_source_crs", &proj.get_source_crs},
        {"proj_crs_get_geodetic_crs", &proj.crs_get_geodetic_crs},
        {"proj_crs_get_coordinate_system", &proj.crs_get_coordinate_system},
        {"proj_cs_get_axis_count", &proj.cs_get_axis_count},
        {"proj_get_prime_meridian", &proj.get_prime_meridian},
        {"proj_prime_meridian_get_parameters",
         &proj.prime_meridian_get_parameters},
        {"proj_crs_alter_cs_angular_unit", &proj.crs_alter_cs_angular_unit},
        {"proj_create", &proj.create},
        {"proj_trans", &proj.trans},
        {"proj_errno", &proj.get_errno},
        {"proj_errno_reset", &proj.errno_reset},
        {"proj_create_crs_to_crs_from_pj", &proj.create_crs_to_crs_from_pj},
        {"proj_normalize_for_visualization", &proj.normalize_for_visualization},
        {"proj_clone", &proj.clone},
        {"proj_trans_generic", &proj.trans_generic},
    };
    // The table has a row for each member, each a function pointer.
    static_assert(sizeof(asSymbols) / sizeof(asSymbols[0]) *
                          sizeof(void (*)()) ==
                      sizeof(ProjFunctions),
                  "a function of ProjFunctions is missing from the table");
    LoadLibrarySymbols("PROJ", PROJ_LIBRARY, asSymbols,
                       sizeof(asSymbols) / sizeof(asSymbols[0]));
    return proj;
}

const ProjFunctions &Proj()
{
    static const ProjFunctions proj = LoadProj();
    return proj;
}
