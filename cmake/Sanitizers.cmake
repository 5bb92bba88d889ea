option(ORVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVO_TSAN "Build with ThreadSanitizer" OFF)

if(ORVO_SANITIZE AND ORVO_TSAN)
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: use separate trees")
endif()
if(ORVO_SANITIZE)
  # -O1 with line tables only: sanitizer reports keep file and line, the tree builds faster.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORVO_TSAN)
  # The threads of our own (parallel decodes, the band helper of a job, the deflate pipeline)
  # use std::thread and std::mutex, which ThreadSanitizer follows; Qt's own threads it does not.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=thread)
endif()
