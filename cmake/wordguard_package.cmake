# The default wordguard package, <build>/model/wordguard/PM_wordguard_yew_1.0.5.tar, where the demo
# looks for it. It is made from committed inputs: the keyword list, Debian's Unihan variant fields
# and a hand-set tansy package that flags the keywords' characters. One generated script holds the
# steps, so the build and the test that rebuilds the package run the same commands.
set(WORDGUARD_PYTHON /usr/bin/python3 CACHE FILEPATH "Python for the wordguard generators")
set(WORDGUARD_VARIANT_SOURCE /usr/share/unicode/Unihan_Variants.txt.bz2 CACHE FILEPATH
    "Unihan variant fields (Debian's unicode-data) the package's dict.txt is made from")
set(WORDGUARD_KEYWORDS ${CMAKE_SOURCE_DIR}/plug-ins/wordguard/model/wordguard.json)
set(WORDGUARD_PACKAGE_TOOL ${CMAKE_SOURCE_DIR}/tools/make_wordguard_package.py)
set(WORDGUARD_DEFAULT_PACKAGE ${CMAKE_BINARY_DIR}/model/wordguard/PM_wordguard_yew_1.0.5.tar)
set(WORDGUARD_PACKAGE_SCRIPT ${CMAKE_BINARY_DIR}/generated/make_wordguard_default_package.sh)

file(WRITE ${WORDGUARD_PACKAGE_SCRIPT} "#!/bin/sh
# Made by cmake/wordguard_package.cmake. Usage: <work folder> <package path>
set -e
export PYTHONDONTWRITEBYTECODE=1
mkdir -p \"$1\" \"$(dirname \"$2\")\"
'${WORDGUARD_PYTHON}' '${WORDGUARD_PACKAGE_TOOL}' flagged --keywords '${WORDGUARD_KEYWORDS}' \\
  --out \"$1/flagged.txt\"
'${PELORA_TANSY_PACKAGE_PYTHON}' '${PELORA_TANSY_PACKAGE_TOOL}' --variant handset --form tar \\
  --flagged \"$1/flagged.txt\" --out \"$1/PM_tansy_1.0.0.tar\"
'${WORDGUARD_PYTHON}' '${WORDGUARD_PACKAGE_TOOL}' package --keywords '${WORDGUARD_KEYWORDS}' \\
  --variants '${WORDGUARD_VARIANT_SOURCE}' --tansy \"$1/PM_tansy_1.0.0.tar\" --out \"$2\"
")

add_custom_command(
  OUTPUT ${WORDGUARD_DEFAULT_PACKAGE}
  COMMAND sh ${WORDGUARD_PACKAGE_SCRIPT} ${CMAKE_BINARY_DIR}/generated/wordguard_package
          ${WORDGUARD_DEFAULT_PACKAGE}
  DEPENDS ${WORDGUARD_PACKAGE_SCRIPT} ${WORDGUARD_PACKAGE_TOOL} ${PELORA_TANSY_PACKAGE_TOOL}
          ${CMAKE_SOURCE_DIR}/tools/loom_graph.py ${WORDGUARD_KEYWORDS} ${WORDGUARD_VARIANT_SOURCE}
  COMMENT "Generating the default wordguard package"
  VERBATIM)
add_custom_target(wordguard_default_package ALL DEPENDS ${WORDGUARD_DEFAULT_PACKAGE})
install(FILES ${WORDGUARD_DEFAULT_PACKAGE} DESTINATION ${PELORA_DATA_INSTALL_DIR}/model/wordguard)
