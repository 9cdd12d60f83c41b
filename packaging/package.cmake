# The Debian packages: `cmake --build build --target package` writes
# build/zentrova-dictate_<version>_<arch>.deb and
# build/zentrova-dictate-models_<version>_all.deb. The first holds what
# `cmake --install` installs (the tool, its manual page, the event schema, the
# reference host, the Whisper and voice-activity models) and the copyright
# file and changelog that Debian wants of every package; the second the
# Parakeet model, some 680 MB the same on every architecture, which Debian
# keeps out of an architecture's package so that each architecture's
# archive does not carry its own copy of it. The tool's package depends on
# the models' of the same version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentrova-dictate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "zentrova-dictate maintainers <maintainers@users.noreply.c-seed-7781f5ac.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified models)
# Everything installed without a component of its own is the tool's package.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME zentrova-dictate)
set(CPACK_DEBIAN_MODELS_PACKAGE_NAME zentrova-dictate-models)
set(CPACK_DEBIAN_MODELS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The libraries it links, with their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SHLIBDEPS ON)
# What it reads that no link shows: the word lists that give names their
# capitals, ALSA's pulse plugin, the road to the microphone on a PulseAudio
# or PipeWire desktop, and the Parakeet model. The Whisper and voice-activity
# models ship in the package itself, and whisper.cpp and ggml are linked
# statically.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "wamerican-small, wamerican, wamerican-large, libasound2-plugins, zentrova-dictate-models (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_MODELS_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_MODELS_PACKAGE_SECTION sound)
# Each package's description, its summary first. CPack would put
# CPACK_PACKAGE_DESCRIPTION_SUMMARY before both, so that is left unset.
file(READ ${CMAKE_CURRENT_LIST_DIR}/description.txt tool_description)
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
    "offline dictation helper for desktop applications\n${tool_description}")
set(CPACK_COMPONENT_MODELS_DESCRIPTION
    "Parakeet speech recognition model for zentrova-dictate\n\
NVIDIA's Parakeet TDT 0.6B v3, a speech recognizer for 25 European\n\
languages, converted to GGUF and quantized to 8 bits, as zentrova-dictate\n\
reads it.")

# The Parakeet model, for a build that installs where it reads it from (the
# package's), as src/app installs the others.
if(ZENTROVA_MODEL_SOURCE)
  if(NOT EXISTS ${ZENTROVA_MODEL_SOURCE}/${ZENTROVA_PARAKEET_MODEL})
    message(FATAL_ERROR "${ZENTROVA_MODEL_SOURCE}/${ZENTROVA_PARAKEET_MODEL} is missing: "
                        "scripts/setup.sh makes it")
  endif()
  install(FILES ${ZENTROVA_MODEL_SOURCE}/${ZENTROVA_PARAKEET_MODEL}
          DESTINATION ${ZENTROVA_MODEL_ROOT} COMPONENT models)
endif()

# Debian's copyright files from LICENSE and the models' licenses, and its
# changelog, for the packages only.
function(debian_text path out) # a file's text as a copyright file's field
  file(READ ${path} text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n" "\n " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
debian_text(${PROJECT_SOURCE_DIR}/LICENSE license)
debian_text(${CMAKE_CURRENT_LIST_DIR}/CC-BY-4.0 cc_by)
# The pins the packaged models were made from: scripts/models.lock.
set(models_lock ${PROJECT_SOURCE_DIR}/scripts/models.lock)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${models_lock} ${CMAKE_CURRENT_LIST_DIR}/CC-BY-4.0)
file(STRINGS ${models_lock} lock_lines REGEX "^[^#]")
foreach(line IN LISTS lock_lines)
  string(REGEX MATCH "^([^ ]+) +([^ ]+) +([0-9a-f]+)" _ "${line}")
  set(hub_url_${CMAKE_MATCH_1} "https://huggingface.co/${CMAKE_MATCH_2}/tree/${CMAKE_MATCH_3}")
endforeach()
foreach(key tiny.en base parakeet-tdt-0.6b-v3)
  if(NOT hub_url_${key})
    message(FATAL_ERROR "scripts/models.lock pins no files for ${key}")
  endif()
endforeach()
set(project_copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: zentrova-dictate\n\n"
    "Files: *\n"
    "Copyright: 2026 the zentrova-dictate authors\n"
    "License: MIT\n ${license}\n\n")
set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
file(WRITE ${package_doc}/zentrova-dictate/copyright
     ${project_copyright}
     "Files: usr/bin/zentrova-dictate\n"
     "Comment: links whisper.cpp 1.9.1 and its ggml statically\n"
     "Copyright: 2023-2026 The ggml authors\n"
     "License: MIT\n\n"
     "Files: usr/share/zentrova-dictate/models/${ZENTROVA_ENGLISH_MODEL} usr/share/zentrova-dictate/models/${ZENTROVA_MULTILINGUAL_MODEL}\n"
     "Comment: OpenAI's Whisper tiny.en and base weights, converted to ggml (q8_0: quantized to 8 bits),\n"
     " from ${hub_url_tiny.en} and\n"
     " ${hub_url_base}\n"
     "Copyright: 2022 OpenAI\n"
     "License: MIT\n\n"
     "Files: usr/share/zentrova-dictate/models/${ZENTROVA_VOICE_ACTIVITY_MODEL}\n"
     "Comment: Silero VAD 6.2.3 weights, converted to ggml\n"
     "Copyright: 2020-present Silero Team\n"
     "License: MIT\n")
file(WRITE ${package_doc}/zentrova-dictate-models/copyright
     ${project_copyright}
     "Files: usr/share/zentrova-dictate/models/${ZENTROVA_PARAKEET_MODEL}\n"
     "Comment: NVIDIA's parakeet-tdt-0.6b-v3 speech recognition model, converted to GGUF\n"
     " (q8_0: quantized to 8 bits) from ${hub_url_parakeet-tdt-0.6b-v3}\n"
     "Copyright: 2025 NVIDIA Corporation\n"
     "License: CC-BY-4.0\n\n"
     "License: CC-BY-4.0\n ${cc_by}\n")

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
# Each package's own, installed by the packages alone (a plain
# `cmake --install` leaves /usr/share/doc to them).
install(FILES ${package_doc}/zentrova-dictate/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentrova-dictate
        COMPONENT Unspecified EXCLUDE_FROM_ALL)
install(FILES ${package_doc}/zentrova-dictate-models/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentrova-dictate-models
        COMPONENT models EXCLUDE_FROM_ALL)

include(CPack)
