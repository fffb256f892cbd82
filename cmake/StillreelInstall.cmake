# Everything the program needs at run time lives in one program folder
# (${STILLREEL_INSTALL_PROGRAM_DIR}); the executables are reached from bin through
# relative symbolic links, so the folder can find its Samples and optional files
# beside the executable wherever the prefix is.

# stillreel_install_program(<target>)
function(stillreel_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${STILLREEL_INSTALL_PROGRAM_DIR})
  file(RELATIVE_PATH link_target
    /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${STILLREEL_INSTALL_PROGRAM_DIR}/${target})
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    message(STATUS \"Linking: \${bin}/${target} -> ${link_target}\")
    file(CREATE_LINK \"${link_target}\" \"\${bin}/${target}\" SYMBOLIC)
  ")
endfunction()
