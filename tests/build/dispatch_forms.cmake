# The identity's dispatch form and the module's handlers must agree, or the deliverable does not build:
# a module with a UserChangedParam under the plain form Dispatch (which would drop command 13), and the
# form DispatchWithParamChange for a module without one. The two agreeing pairs build.
#   cmake -DPIPLC=... -DCXX=... -DSOURCE_DIR=... -DWORK=... -P dispatch_forms.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
# module|form|what the compiler must say, or BUILDS
set(cases
    "Turnable|Dispatch|Turnable has a UserChangedParam, which the dispatch form Dispatch never calls"
    "Turnable|DispatchWithParamChange|BUILDS"
    "Steady|Dispatch|BUILDS"
    "Steady|DispatchWithParamChange|UserChangedParam.*is not a member of")
set(failures "")
foreach(c ${cases})
    string(REPLACE "|" ";" c "${c}")
    list(GET c 0 word)
    list(GET c 1 form)
    list(GET c 2 expect)
    string(TOLOWER ${word} lower)
    set(dir ${WORK}/${word}-${form})
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/${lower}.pipl
         "word         ${word}\nname         \"QM ${word}\"\nmatch        \"QM ${word}\"\nsetup        GlobalSetup\n"
         "about        About\ndispatch     ${form}\nabout_name   \"QM ${word}\"\ndescription  \"\\nA check.\"\n")
    execute_process(COMMAND ${PIPLC} ${dir}/${lower}.pipl tests/build/${lower}.h ${dir} RESULT_VARIABLE rc
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "piplc failed on ${word} with ${form}: ${err}")
    endif()
    execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} ${dir}/identity.cpp
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(expect STREQUAL "BUILDS")
        if(NOT rc EQUAL 0)
            string(APPEND failures "${word} with ${form} should build but does not:\n${err}\n")
        endif()
    elseif(rc EQUAL 0)
        string(APPEND failures "${word} with ${form} builds, but should not\n")
    elseif(NOT err MATCHES "${expect}")
        string(APPEND failures "${word} with ${form} fails without saying \"${expect}\":\n${err}\n")
    else()
        message(STATUS "${word} with ${form}: refused, as it should be")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
