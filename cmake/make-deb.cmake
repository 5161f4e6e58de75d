# Builds the Debian package from a built tree: the tree's own install rules
# into a staging root under /usr, so the package holds what make install
# installs, then what Debian asks beyond that. No maintainer scripts: the
# MIME database, the manual index and the linker cache are refreshed by the
# triggers of shared-mime-info, man-db and libc.
#   cmake -DBUILD_DIR=build/native -DOUT_DIR=DIR -DVERSION=X.Y.Z -P cmake/make-deb.cmake
cmake_minimum_required(VERSION 3.25)

set(package picfilter)
set(maintainer "picfilter developers <picfilter@users.noreply.invalid>")
set(work ${OUT_DIR}/deb-staging)
set(root ${work}/root)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${root}/DEBIAN)
run(${CMAKE_COMMAND} -E env DESTDIR=${root}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --strip)

# Manual pages compressed; shared libraries read, not run.
file(GLOB_RECURSE pages ${root}/usr/share/man/*.[1-9])
foreach(page ${pages})
  run(gzip -9n ${page})
endforeach()
file(GLOB_RECURSE libraries ${root}/usr/lib/*.so ${root}/usr/lib/*.so.*)
list(FILTER libraries EXCLUDE REGEX "/cmake/")
foreach(library ${libraries})
  if(NOT IS_SYMLINK ${library})
    file(CHMOD ${library} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# The Python package is a binary package of its own, python3-picfilter, as
# Debian names them: architecture-independent, on the library it calls.
# A build without it (a sanitized one) makes picfilter alone.
set(python_package python3-${package})
set(python_root ${work}/python-root)
set(python_docs "")
if(EXISTS ${root}/usr/lib/python3)
  file(MAKE_DIRECTORY ${python_root}/DEBIAN ${python_root}/usr/lib)
  file(RENAME ${root}/usr/lib/python3 ${python_root}/usr/lib/python3)
  set(python_docs ${python_root}/usr/share/doc/${python_package})
endif()

# zsh on Debian reads packages' completions from vendor-completions.
set(zsh ${root}/usr/share/zsh)
if(EXISTS ${zsh}/site-functions)
  file(RENAME ${zsh}/site-functions ${zsh}/vendor-completions)
endif()

# The copyright file in Debian's machine-readable form, from the sources'
# LICENSE: its copyright line, and its terms as the licence's text, each line
# indented by one space and an empty one written " .".
file(READ ${CMAKE_CURRENT_LIST_DIR}/../LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" terms)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n" OR terms LESS 0)
  message(FATAL_ERROR "make-deb: LICENSE has no copyright line or no terms")
endif()
set(holders ${CMAKE_MATCH_1})
string(SUBSTRING "${licence}" ${terms} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n" "\n " licence " ${licence}")
string(REPLACE "\n \n" "\n .\n" licence "${licence}")

# The changelog and copyright notice every package carries.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(doc ${root}/usr/share/doc/${package} ${python_docs})
file(MAKE_DIRECTORY ${doc})
file(WRITE ${doc}/changelog "${package} (${VERSION}) unstable; urgency=medium

  * Built from the picfilter sources.

 -- ${maintainer}  ${date}
")
run(gzip -9n ${doc}/changelog)

file(WRITE ${doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: picfilter

Files: *
Copyright: ${holders}
License: Expat

License: Expat
${licence}
")

endforeach()

# One package holds the module, the files to build hosts with it and
# picview, its host: the library's development link and a package name
# other than its SONAME's are deliberate until the package is split.
set(overrides ${root}/usr/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(WRITE ${overrides}/${package}
"${package}: link-to-shared-library-in-wrong-package *
${package}: package-name-doesnt-match-sonames *
")

# Dependencies on the libraries the programs link, as dpkg-shlibdeps finds
# them; it wants a source package around it.
file(GLOB_RECURSE elves ${root}/usr/bin/* ${root}/usr/lib/*.so*)
list(FILTER elves EXCLUDE REGEX "/cmake/|/pkgconfig/")
file(WRITE ${work}/debian/control "Source: ${package}\n\nPackage: ${package}\nArchitecture: any\n")
set(shlibdeps_args)
foreach(elf ${elves})
  list(APPEND shlibdeps_args -e${elf})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info -l${root}/usr/lib ${shlibdeps_args}
  WORKING_DIRECTORY ${work} RESULT_VARIABLE rc OUTPUT_VARIABLE substvars ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "make-deb: dpkg-shlibdeps: ${err}")
endif()
set(depends ${CMAKE_MATCH_1})

# A library with a SONAME is named in shlibs, for packages linked with it.
set(shlibs "")
foreach(library ${libraries})
  if(IS_SYMLINK ${library})
    continue()
  endif()
  execute_process(COMMAND readelf -d ${library} OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "Library soname: \\[(lib[^]]+)\\.so\\.([0-9]+)\\]")
    string(APPEND shlibs "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${VERSION})\n")
  endif()
endforeach()
if(shlibs)
  file(WRITE ${root}/DEBIAN/shlibs "${shlibs}")
endif()
# ldconfig once the library is in place or gone.
file(WRITE ${root}/DEBIAN/triggers "activate-noawait ldconfig\n")

run(dpkg --print-architecture)
string(STRIP "${RUN_OUTPUT}" arch)
run(du -sk --exclude=DEBIAN ${root})
string(REGEX MATCH "^[0-9]+" size "${RUN_OUTPUT}")
file(WRITE ${root}/DEBIAN/control "Package: ${package}
Version: ${VERSION}
Architecture: ${arch}
Maintainer: ${maintainer}
Installed-Size: ${size}
Depends: ${depends}
Recommends: shared-mime-info, fonts-dejavu-core
Suggests: bash-completion, file
Section: graphics
Priority: optional
Description: reader for Lotus PIC charts: filter module and picview
 Lotus PIC files are the vector charts that a 1980s spreadsheet's graphing
 program wrote. This package holds the picfilter module, which hosts load to
 turn such a file into drawing calls, with its headers, pkg-config file and
 CMake package, and picview, which renders charts to SVG, PNG and PDF, traces
 and identifies them and converts whole collections.
 .
 It also makes the system know these files: a MIME type told by content
 (image/x-lotus-pic), a thumbnailer for file managers, magic for file(1) and
 bash and zsh completion.
")

# Whatever the umask: nothing writable but by root, everything readable.
run(chmod -R u+rw,go-w,a+rX ${root})

file(GLOB_RECURSE files RELATIVE ${root} ${root}/usr/*)
list(SORT files)
set(sums "")
foreach(f ${files})
  if(NOT IS_SYMLINK ${root}/${f})
    file(MD5 ${root}/${f} sum)
    string(APPEND sums "${sum}  ${f}\n")
  endif()
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${sums}")

set(deb ${OUT_DIR}/${package}_${VERSION}_${arch}.deb)
run(dpkg-deb --root-owner-group --build ${root} ${deb})
message(STATUS "make-deb: ${deb}")
if(NOT python_docs)
  file(REMOVE_RECURSE ${work})
  return()
endif()

run(du -sk --exclude=DEBIAN ${python_root})
string(REGEX MATCH "^[0-9]+" python_size "${RUN_OUTPUT}")
file(WRITE ${python_root}/DEBIAN/control "Package: ${python_package}
Version: ${VERSION}
Architecture: all
Maintainer: ${maintainer}
Installed-Size: ${python_size}
Depends: python3:any, ${package} (= ${VERSION})
Section: python
Priority: optional
Description: reader for Lotus PIC charts: Python package
 Lotus PIC files are the vector charts that a 1980s spreadsheet's graphing
 program wrote. This package holds picfilter for Python, which renders such
 charts to SVG, PNG and PDF, lists their strings and identifies them through
 libpicview, giving the bytes picview writes.
")
run(chmod -R u+rw,go-w,a+rX ${python_root})
file(GLOB_RECURSE python_files RELATIVE ${python_root} ${python_root}/usr/*)
list(SORT python_files)
set(sums "")
foreach(f ${python_files})
  file(MD5 ${python_root}/${f} sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE ${python_root}/DEBIAN/md5sums "${sums}")
set(python_deb ${OUT_DIR}/${python_package}_${VERSION}_all.deb)
run(dpkg-deb --root-owner-group --build ${python_root} ${python_deb})
file(REMOVE_RECURSE ${work})
message(STATUS "make-deb: ${python_deb}")
