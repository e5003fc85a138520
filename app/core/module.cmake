# Localisation catalogue: every app/**/l10n/*.json message file is merged into the generated
# AppLocalizations accessors (see tools/l10n_gen/main.cpp for the format).
file(GLOB_RECURSE ZV_L10N_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/*.json)
list(FILTER ZV_L10N_FILES INCLUDE REGEX "/l10n/[^/]+\\.json$")
list(SORT ZV_L10N_FILES)
set(ZV_L10N_OUT ${CMAKE_BINARY_DIR}/generated/app/core)
add_custom_command(
  OUTPUT ${ZV_L10N_OUT}/app_localizations_messages.h ${ZV_L10N_OUT}/app_localizations_messages.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_L10N_OUT}
  COMMAND zv_l10n_gen ${ZV_L10N_OUT}/app_localizations_messages.h
          ${ZV_L10N_OUT}/app_localizations_messages.cpp ${ZV_L10N_FILES}
  DEPENDS zv_l10n_gen ${ZV_L10N_FILES}
  COMMENT "Generating the AppLocalizations catalogue"
  VERBATIM)
target_sources(app PRIVATE ${ZV_L10N_OUT}/app_localizations_messages.h
                           ${ZV_L10N_OUT}/app_localizations_messages.cpp)
target_include_directories(app PUBLIC ${CMAKE_BINARY_DIR}/generated)

# The console's stack lines name files relative to the source tree.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/console_log.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             ZV_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
