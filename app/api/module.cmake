# Backend schemas: the .proto files are compiled at build time into their own static library,
# which `app` links. gRPC C++ comes from pkg-config (Debian ships no CMake package for it); `app`
# does not link it: the backend calls' module (backend_rpc/) and the local backend do.
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET GLOBAL grpc++)
# Its one compile flag, -DNOMINMAX, is for Windows headers; here it would only set the units of
# targets linking gRPC apart from the precompiled headers they reuse (built without it).
set_property(TARGET PkgConfig::GRPCPP PROPERTY INTERFACE_COMPILE_OPTIONS "")

set(ZV_API_PROTOS usermanager paymentgateway xray)
set(ZV_API_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(ZV_API_PROTO_SOURCES)
foreach(name IN LISTS ZV_API_PROTOS)
  set(proto ${PROJECT_SOURCE_DIR}/app/api/proto/${name}.proto)
  set(out ${ZV_API_GEN_DIR}/app/api/proto/${name}.pb)
  add_custom_command(
    OUTPUT ${out}.cc ${out}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_API_GEN_DIR}
    COMMAND protobuf::protoc -I ${PROJECT_SOURCE_DIR} --cpp_out=${ZV_API_GEN_DIR}
            app/api/proto/${name}.proto
    DEPENDS ${proto} ${PROJECT_SOURCE_DIR}/app/api/proto/usermanager.proto protobuf::protoc
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "protoc ${name}.proto"
    VERBATIM)
  # Compiled without the schema's registration at load (see the script).
  add_custom_command(
    OUTPUT ${out}.lazy.cc
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${out}.cc -DOUTPUT=${out}.lazy.cc -P
            ${PROJECT_SOURCE_DIR}/cmake/lazy_proto_descriptors.cmake
    DEPENDS ${out}.cc ${PROJECT_SOURCE_DIR}/cmake/lazy_proto_descriptors.cmake
    VERBATIM)
  list(APPEND ZV_API_PROTO_SOURCES ${out}.lazy.cc ${out}.h)
endforeach()

add_library(zavro_api_proto STATIC ${ZV_API_PROTO_SOURCES})
set_target_properties(zavro_api_proto PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Generated code is not ours to keep warning-free.
target_compile_options(zavro_api_proto PRIVATE -w)
# Nobody steps through generated code: line tables are enough.
zv_use_light_debug_info(zavro_api_proto)
target_include_directories(zavro_api_proto PUBLIC ${ZV_API_GEN_DIR})
target_link_libraries(zavro_api_proto PUBLIC protobuf::libprotobuf)

target_link_libraries(app PUBLIC zavro_api_proto)

# The backend endpoint is a deployment setting; the shipped file names no host.
configure_file(${CMAKE_CURRENT_LIST_DIR}/data/backend.json ${ZV_PROGRAM_DIR}/data/backend.json
               COPYONLY)
