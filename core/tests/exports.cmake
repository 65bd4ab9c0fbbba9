# The core exports what its public headers declare and nothing more; in particular no document
# function leaks out of it (it keeps its copy of pelon hidden), and its link drops the extension
# registration it never uses.
pelora_check_exports(core_exports LIB pelora_core
  HEADERS pelora/pelora_env.h pelora/pelora_log.h pelora/pelora_plugin.h pelora/pelora_device.h
          pelora/pelora_model.h pelora/pelora_aspect.h
  FORBIDDEN "^pelon_"
  ABSENT "^pelon_((un)?register_.*extend_type|[gs]et_extend_handle|create_ext_object|get_ext_data|parse_extend|parse$|base64url|minify)")
