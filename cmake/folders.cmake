# The folders of the core in link order (see talliver.cmake), for every build that uses them:
# both editions, the MS-DOS program and the fuzzer.
set(TALLIVER_CORE_FOLDERS core/shell transfer conntest directory link core layer)
set(TALLIVER_EDITION_FOLDERS pc term)
set(TALLIVER_BASE_FOLDER core/base)
