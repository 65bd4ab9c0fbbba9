# Installs the pinned oracle into DEST with `npm ci`. A machine without npm or the registry still
# builds; the oracle tests then fail and say how to install it.
file(MAKE_DIRECTORY ${DEST})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${DEST})
if(NOT NPM OR NOT EXISTS "${NPM}")
  message(WARNING "npm not found: the fennel oracle tests will fail (run scripts/install-deps)")
  return()
endif()
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(WARNING "npm ci failed (${result}): the fennel oracle tests will fail")
endif()
