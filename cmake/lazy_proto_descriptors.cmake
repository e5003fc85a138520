# cmake -DSOURCE=<file.pb.cc> -DOUTPUT=<copy.cc> -P lazy_proto_descriptors.cmake
# Copies generated protobuf code without its registration of the schema at load time. Parsing
# the schemas into the descriptor pool's index took about a twentieth of a start's instructions;
# protobuf registers a file's schema anyway when one of its messages first uses reflection (every
# backend call does). Until then the generated pool cannot find these messages by name.
file(READ ${SOURCE} text)
string(REGEX REPLACE
       "PROTOBUF_ATTRIBUTE_INIT_PRIORITY2 static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]+\\([^)]*\\);"
       "" lazy "${text}")
if(lazy STREQUAL text)
  message(FATAL_ERROR "${SOURCE}: no load-time schema registration found to drop")
endif()
file(WRITE ${OUTPUT} "${lazy}")
