# The deployment settings (built-in server and its credentials, tunnel resolvers) ship beside
# the program as a file, so no secret is compiled into the application.
configure_file(${CMAKE_CURRENT_LIST_DIR}/data/xray_deployment.json
               ${ZV_PROGRAM_DIR}/data/xray_deployment.json COPYONLY)
