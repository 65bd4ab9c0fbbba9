# Schema builder and validator, through libpelora.
pelora_add_gtest(pelon_schema_tests
  SOURCES pelon_schema_test.cc
  LIBS pelora pelora_core)
