# The Debian package: `cmake --build build --target package` writes
# build/zentrova-dictate_<version>_<arch>.deb. It holds what `cmake --install`
# installs (the tool, its manual page, the event schema and the reference
# host) and the copyright file and changelog that Debian wants of every
# package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentrova-dictate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "zentrova-dictate maintainers <maintainers@users.noreply.c-seed-7781f5ac.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline dictation helper for desktop applications")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${CMAKE_CURRENT_LIST_DIR}/description.txt)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The libraries it links, with their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it reads that no link shows: the word lists that give names their
# capitals, and ALSA's pulse plugin, the road to the microphone on a
# PulseAudio or PipeWire desktop. The models ship in the package itself, and
# whisper.cpp and ggml are linked statically.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "wamerican-small, wamerican, wamerican-large, libasound2-plugins")

# Debian's copyright file from LICENSE and its changelog, for the package
# only.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
file(WRITE ${package_doc}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: zentrova-dictate\n\n"
     "Files: *\n"
     "Copyright: 2026 the zentrova-dictate authors\n"
     "License: MIT\n ${license}\n\n"
     "Files: usr/bin/zentrova-dictate\n"
     "Comment: links whisper.cpp 1.9.1 and its ggml statically\n"
     "Copyright: 2023-2026 The ggml authors\n"
     "License: MIT\n\n"
     "Files: usr/share/zentrova-dictate/models/${ZENTROVA_ENGLISH_MODEL} usr/share/zentrova-dictate/models/${ZENTROVA_MULTILINGUAL_MODEL}\n"
     "Comment: OpenAI's Whisper tiny.en and base weights, converted to ggml (q8_0: quantized to 8 bits)\n"
     "Copyright: 2022 OpenAI\n"
     "License: MIT\n\n"
     "Files: usr/share/zentrova-dictate/models/${ZENTROVA_VOICE_ACTIVITY_MODEL}\n"
     "Comment: Silero VAD 6.2.3 weights, converted to ggml\n"
     "Copyright: 2020-present Silero Team\n"
     "License: MIT\n")

# A native package's changelog.gz, compressed as Debian does (-9, and -n for
# the same bytes from the same text). Its newest entry names this version.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^zentrova-dictate \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not ${PROJECT_VERSION}: ${newest}")
endif()
execute_process(COMMAND gzip -9nc ${changelog} OUTPUT_FILE ${package_doc}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
# The destination is relative to the package's root, not to its prefix.
set(CPACK_INSTALLED_DIRECTORIES ${package_doc} usr/share/doc/zentrova-dictate)

include(CPack)
