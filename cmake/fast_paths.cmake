# The plugin's fast paths, each described here and nowhere else: its name,
# what it does, its plain form and the bench row of the input it exists for.
# The build makes the list of switches from these calls (each path is built
# with VELMORA_FAST_<NAME> at 1, or at 0 for its plain form), and the bench
# makes the rows of its table of fast paths from them, which scripts/bench.sh
# prints with each path's gain; the docs point here or quote that table.
#
# To add a fast path:
# 1. Add a call below: velmora_fast_path(NAME DOES "..." PLAIN "..."
#    INPUT ROW [ALSO ROW...]). DOES says what the fast form does, PLAIN what
#    its plain form does instead; INPUT is the row it exists for, ALSO any
#    other row it is measured on. A row is parse/plugin/BODY (a body of
#    bench/inputs.cpp or bench/large_inputs.cpp, parsed and released as a
#    JSON completion does), frame/plugin/COUNT (one OnFrame over COUNT open
#    requests), script_job/plugin/INPUT (a script's whole job on twitter,
#    citm_catalog or canada: parsed, every leaf read by its path, released)
#    or access/plugin/INPUT (the access rows' four reads of that document),
#    as the bench's main table names them.
# 2. In the code, `#if VELMORA_FAST_NAME` the fast form, `#else` the plain
#    one. The switch is always defined, so that a misspelt one fails the
#    build under -Werror=undef. The twin layer of every build's suite holds
#    the fast form to the plain one (tests/twin: give it inputs aimed at the
#    new path), and -DVELMORA_FAST_PATHS=OFF runs the suite on the plain one.
# 3. Run scripts/bench.sh: the table of fast paths gives the gain on INPUT.
#    A fast path stays only where it gains 10 % or more there; a needed
#    clever one says why in one comment beside its code.

set(velmora_fast_path_names)

function(velmora_fast_path name)
  cmake_parse_arguments(PARSE_ARGV 1 path "" "DOES;PLAIN;INPUT" "ALSO")
  if(NOT name MATCHES "^[A-Z0-9_]+$" OR name IN_LIST velmora_fast_path_names)
    message(FATAL_ERROR "velmora_fast_path: ${name} is not a new name in capitals")
  endif()
  if(NOT path_DOES OR NOT path_PLAIN OR NOT path_INPUT OR path_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_fast_path(${name}): give DOES, PLAIN and INPUT, and nothing else but ALSO")
  endif()
  foreach(row IN LISTS path_INPUT path_ALSO)
    if(NOT row MATCHES "^parse/plugin/[a-z0-9_]+$" AND NOT row MATCHES "^frame/plugin/[0-9]+$" AND
       NOT row MATCHES "^(script_job|access)/plugin/(twitter|citm_catalog|canada)$")
      message(FATAL_ERROR "velmora_fast_path(${name}): ${row} is none of parse/plugin/BODY, frame/plugin/COUNT, "
                          "script_job/plugin/INPUT and access/plugin/INPUT")
    endif()
  endforeach()
  set(velmora_fast_path_names ${velmora_fast_path_names} ${name} PARENT_SCOPE)
  set(velmora_fast_path_${name}_does "${path_DOES}" PARENT_SCOPE)
  set(velmora_fast_path_${name}_plain "${path_PLAIN}" PARENT_SCOPE)
  set(velmora_fast_path_${name}_input "${path_INPUT}" PARENT_SCOPE)
  set(velmora_fast_path_${name}_also "${path_ALSO}" PARENT_SCOPE)
endfunction()

velmora_fast_path(WHITESPACE_SCAN
  DOES "the reader takes a single blank after a token inline and skips a longer run 16 bytes a step, spaces compared at once, any other blank stepped over"
  PLAIN "a byte loop"
  INPUT parse/plugin/citm_catalog)

velmora_fast_path(STRING_SCAN
  DOES "the reader finds a string's quote, backslash or control byte 16 bytes a step, a key's first 16 bytes one at a time through a table"
  PLAIN "a byte loop"
  INPUT parse/plugin/twitter
  ALSO parse/plugin/citm_catalog)

velmora_fast_path(STRING_COPY
  DOES "the reader copies a string's text of 14 to 256 bytes, and the text between an escaped string's escapes, by its own moves: overlapping 8- and 16-byte ones, under 8 bytes one at a time"
  PLAIN "memcpy"
  INPUT parse/plugin/twitter)

velmora_fast_path(INTEGER_RUN
  DOES "the reader takes the integers of up to eight digits that follow each other in an array in one loop"
  PLAIN "each element through the value loop and the number scan"
  INPUT parse/plugin/flat_zeros
  ALSO parse/plugin/flat_small_ints)

velmora_fast_path(VALUE_STORES
  DOES "each builder writes its 16-byte value in one store, and a container's values leave the reader's stack at its close in 16-byte moves"
  PLAIN "field by field, and memcpy"
  INPUT parse/plugin/twitter
  ALSO parse/plugin/canada)

velmora_fast_path(LAZY_SNAPSHOT
  DOES "the frame pass steps the list of requests in place, copying its snapshot only once a request ends"
  PLAIN "the snapshot copied before the first step"
  INPUT frame/plugin/1000
  ALSO frame/plugin/10000)

velmora_fast_path(KEPT_MEMORY
  DOES "a document that goes leaves its regions in a reserve for the next large body (given back by idle frames) and its 64 KiB blocks in a pool of 32"
  PLAIN "regions unmapped and blocks freed when the document goes"
  INPUT parse/plugin/flat_zeros
  ALSO parse/plugin/twitter parse/plugin/canada)

velmora_fast_path(SWAR_DIGITS
  DOES "a number literal's digits counted and valued eight at a time in two 32-bit words, in the one scan that finds their end"
  PLAIN "a digit at a time, a 64-bit product each"
  INPUT parse/plugin/canada
  ALSO parse/plugin/twitter parse/plugin/citm_catalog)

velmora_fast_path(X87_STEP
  DOES "a float literal whose digits make an integer below 2^63, scaled by 10^-27 to 10^27 (2.5 as well as a 17-digit coordinate), rounded in one x87 step"
  PLAIN "fast_float's exact algorithm"
  INPUT parse/plugin/canada)

velmora_fast_path(LAST_WALK
  DOES "a read whose path begins with segments of the last read's path, on the same document unchanged since, starts from the value those segments reached"
  PLAIN "every read walks its path from the root"
  INPUT script_job/plugin/canada
  ALSO script_job/plugin/twitter script_job/plugin/citm_catalog access/plugin/twitter)
