# Writes the README that the packages carry beside the programs: README.md without the passages
# between "<!-- repository only -->" and "<!-- end repository only -->", which build, test and
# measure from the source tree, and with a line saying where those are.
# Usage: cmake -DINPUT=README.md -DOUTPUT=packaged/README.md -P PackagedReadme.cmake
file(READ ${INPUT} text)
set(opening "<!-- repository only -->\n")
set(closing "<!-- end repository only -->\n")
string(LENGTH "${closing}" closing_length)
string(FIND "${text}" "${opening}" begin)
while(begin GREATER -1)
  string(SUBSTRING "${text}" ${begin} -1 rest)
  string(FIND "${rest}" "${closing}" length)
  if(length EQUAL -1)
    message(FATAL_ERROR "${INPUT}: a passage marked repository only is not closed")
  endif()
  math(EXPR after "${begin} + ${length} + ${closing_length}")
  string(SUBSTRING "${text}" 0 ${begin} head)
  string(SUBSTRING "${text}" ${after} -1 tail)
  set(text "${head}${tail}")
  string(FIND "${text}" "${opening}" begin)
endwhile()
if(text MATCHES "repository only")
  message(FATAL_ERROR "${INPUT}: a marker of a repository-only passage is malformed")
endif()

string(FIND "${text}" "\n" title_end)
math(EXPR body "${title_end} + 1")
string(SUBSTRING "${text}" 0 ${body} title)
string(SUBSTRING "${text}" ${body} -1 rest)
file(WRITE ${OUTPUT} "${title}
This README comes with the package. Building Vesperine from its sources, its tests and its
measurements are described in the README of the source tree.
${rest}")
