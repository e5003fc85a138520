# Rules of the tree that the compiler does not check, run over source folders:
#   cmake -DRULE=<rule> -DROOTS="<folder>;..." -P source_rules.cmake
# co_return  A coroutine returns a member by name: QCoro 0.8 picks its return_value(U&&) for a
#            non-const lvalue and moves from it, so `co_return m_list;` empties m_list. Return a
#            copy: `co_return QList<T>(m_list);`.
# fakes      Product code holds a test stand-in: a file named fake* or kept in a fakes folder, or
#            an include of one (or of anything under tests/). Stand-ins live under tests/.
if(RULE STREQUAL "co_return")
  set(line_rule "co_return[ \t]+(\\*[ \t]*)?(this->)?m_[A-Za-z0-9_]+(\\.value\\(\\)|->second|\\.second)?[ \t]*;")
  set(path_rule "")
  set(advice "co_return of a member moves it out; return a copy")
elseif(RULE STREQUAL "fakes")
  set(line_rule "#include \"(tests/|[^\"]*/fakes?/|[^\"]*/fake[^/\"]*\")")
  set(path_rule "(^|/)fakes?/|(^|/)fake[^/]*$")
  set(advice "Product code holds no fakes; move them under tests/support")
else()
  message(FATAL_ERROR "unknown rule '${RULE}'")
endif()
set(found "")
foreach(root IN LISTS ROOTS)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*.cpp ${root}/*.h ${root}/*.fixture)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH path ${root} ${file})
    if(path_rule AND path MATCHES "${path_rule}")
      string(APPEND found "  ${file}: a stand-in in product code\n")
    endif()
    file(STRINGS ${file} lines REGEX "${line_rule}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(APPEND found "  ${file}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${advice}:\n${found}")
endif()
