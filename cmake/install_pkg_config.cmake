# Installs wfconv.pc for the prefix being installed to, at install time (capi/CMakeLists.txt).
# wfconv_pc_template is the pkg-config file with @wfconv_prefix@, @wfconv_libdir@,
# @wfconv_includedir@ and @wfconv_version@ to fill, wfconv_pc_made where it is filled in;
# wfconv_pc_destination, wfconv_pc_libdir and wfconv_pc_includedir are the folders, relative to
# the prefix or absolute; wfconv_version the version.
set(wfconv_prefix "${CMAKE_INSTALL_PREFIX}")
foreach(folder libdir includedir)
  if(IS_ABSOLUTE "${wfconv_pc_${folder}}")
    set(wfconv_${folder} "${wfconv_pc_${folder}}")
  else()
    set(wfconv_${folder} "\${prefix}/${wfconv_pc_${folder}}")
  endif()
endforeach()
configure_file("${wfconv_pc_template}" "${wfconv_pc_made}" @ONLY)
if(IS_ABSOLUTE "${wfconv_pc_destination}")
  set(wfconv_pc_destination_path "${wfconv_pc_destination}")
else()
  set(wfconv_pc_destination_path "${CMAKE_INSTALL_PREFIX}/${wfconv_pc_destination}")
endif()
file(INSTALL DESTINATION "${wfconv_pc_destination_path}" TYPE FILE FILES "${wfconv_pc_made}")
