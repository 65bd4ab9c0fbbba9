# libpelora exports what its public headers declare and nothing more: no internal of pelon, the
# buffers, frames, tensors, kit types or front ends leaks out.
pelora_check_exports(pelora_exports LIB pelora
  HEADERS pelora/pelora_lib.h pelora/pelpi.h pelora/pelora_annotator.h pelora/pelora_buffer.h
          pelora/pelora_mempool.h pelora/pelora_frame.h pelora/pelora_tensor.h
          pelora/pelora_objects.h pelora/pelora_nn.h pelora/pelora_utf.h pelora/pelon.h
          pelora/pelon_schema.h
  EXTRA __plugin_name)
