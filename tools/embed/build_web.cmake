# Runs the Vite build of web/ into OUT_DIR, writes the configured policy into its pages with
# EMBED and CONFIG (app.json), then touches STAMP. Called by the build with -DWEB_DIR,
# -DOUT_DIR, -DNPM, -DEMBED, -DCONFIG and -DSTAMP.
if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(FATAL_ERROR
    "web/node_modules is missing: run scripts/bootstrap (it runs npm ci in web/) first")
endif()
execute_process(
  COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the web build (npm run build in web/) failed: ${result}")
endif()
execute_process(
  COMMAND "${EMBED}" --add-page-policies "${OUT_DIR}" "${CONFIG}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the policy into the pages failed: ${result}")
endif()
file(TOUCH "${STAMP}")
