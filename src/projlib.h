#ifndef LYRDUMP_PROJLIB_H
#define LYRDUMP_PROJLIB_H

#include <proj.h>
#include <proj_experimental.h>

// PROJ's functions that --exact and --to use, found in PROJ's library
// when a run first asks for them: linked at start, the library and the
// thirty it needs would cost every run, the default's too, some 8 ms
// before its first byte.
struct ProjFunctions
{
    decltype(&proj_context_create) context_create;
    decltype(&proj_context_destroy) context_destroy;
    decltype(&proj_log_func) log_func;
    decltype(&proj_log_level) log_level;
    decltype(&proj_context_set_enable_network) context_set_enable_network;
    decltype(&proj_context_use_proj4_init_rules) context_use_proj4_init_rules;
    decltype(&proj_context_errno) context_errno;
    decltype(&proj_context_errno_string) context_errno_string;
    decltype(&proj_destroy) destroy;
    decltype(&proj_create_from_wkt) create_from_wkt;
    decltype(&proj_string_list_destroy) string_list_destroy;
    decltype(&proj_is_crs) is_crs;
    decltype(&proj_get_type) get_type;
    decltype(&proj_crs_get_sub_crs) crs_get_sub_crs;
    decltype(&proj_get_source_crs) get_source_crs;
    decltype(&proj_crs_get_geodetic_crs) crs_get_geodetic_crs;
    decltype(&proj_crs_get_coordinate_system) crs_get_coordinate_system;
    decltype(&proj_cs_get_axis_count) cs_get_axis_count;
    decltype(&proj_get_prime_meridian) get_prime_meridian;
    decltype(&proj_prime_meridian_get_parameters) prime_meridian_get_parameters;
    decltype(&proj_crs_alter_cs_angular_unit) crs_alter_cs_angular_unit;
    decltype(&proj_create) create;
    decltype(&proj_trans) trans;
    decltype(&proj_errno) get_errno;
    decltype(&proj_errno_reset) errno_reset;
    decltype(&proj_create_crs_to_crs_from_pj) create_crs_to_crs_from_pj;
    decltype(&proj_normalize_for_visualization) normalize_for_visualization;
    decltype(&proj_clone) clone;
    decltype(&proj_trans_generic) trans_generic;
};

// PROJ's functions, loaded by name the first time they are asked for (the
// run's set-up, before any thread starts). Stops the run when the library
// cannot be loaded or lacks one of them.
const ProjFunctions &Proj();

#endif
