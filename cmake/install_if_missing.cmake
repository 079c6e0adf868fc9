# Copies SOURCE to DESTINATION unless DESTINATION exists: settings files the
# user may have edited are never overwritten by a build.
if(NOT EXISTS "${DESTINATION}")
    file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
