# Message encryption, JSON records, uploads and the sign-in and chat repositories.
target_sources(nimbo_core PRIVATE
  core/encryption_service.cpp core/encryption_service.h
  core/records.cpp core/records.h
  core/upload_service.cpp core/upload_service.h
  features/auth/auth_repository.cpp features/auth/auth_repository.h
  features/chat/chat_repository.cpp features/chat/chat_repository.h
)
