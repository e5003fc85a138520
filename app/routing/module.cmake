# The deployment settings (built-in server and its credentials, tunnel resolvers) ship beside
# the program as a file, so no secret is compiled into the application.
configure_file(${CMAKE_CURRENT_LIST_DIR}/data/xray_deployment.json
               ${ZV_PROGRAM_DIR}/data/xray_deployment.json COPYONLY)

# The country lists and service domains of the geo data, read at run time for the bypass
# routes and services (the same lists the geo assets are built from).
qt_add_resources(app "geo_lists" PREFIX "/geo" BASE ${PROJECT_SOURCE_DIR}/data/geo
  FILES ${PROJECT_SOURCE_DIR}/data/geo/geoip/ru.txt ${PROJECT_SOURCE_DIR}/data/geo/geoip/ir.txt
        ${PROJECT_SOURCE_DIR}/data/geo/geoip/cn.txt
        ${PROJECT_SOURCE_DIR}/data/geo/geosite/telegram.txt
        ${PROJECT_SOURCE_DIR}/data/geo/geosite/instagram.txt
        ${PROJECT_SOURCE_DIR}/data/geo/geosite/ai.txt
        ${PROJECT_SOURCE_DIR}/data/geo/geosite/banking.txt
        ${PROJECT_SOURCE_DIR}/data/geo/geosite/yandex.txt)
