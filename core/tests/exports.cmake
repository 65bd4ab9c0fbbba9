# The core exports what its public headers declare and nothing more; in particular no document
# function leaks out of it (it keeps its copy of pelon hidden).
pelora_check_exports(core_exports LIB pelora_core
  HEADERS pelora/pelora_env.h pelora/pelora_log.h pelora/pelora_plugin.h pelora/pelora_device.h
          pelora/pelora_model.h pelora/pelora_aspect.h
  FORBIDDEN "^pelon_")
