# korvel_asset_table(<target> FOLDER <dir> NAME <function>)
# Packs every file under <dir> into brotli streams at build time and adds a generated source to
# <target> that defines `korvel::AssetTable <function>()`, declared in the generated header
# <function>.hpp (on the target's include path). Needs the host tool korvel_asset_packer.
function(korvel_asset_table target)
  cmake_parse_arguments(ARG "" "FOLDER;NAME" "" ${ARGN})
  if(NOT ARG_FOLDER OR NOT ARG_NAME)
    message(FATAL_ERROR "korvel_asset_table: FOLDER and NAME are required")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_gen)
  set(out_cpp ${out_dir}/${ARG_NAME}.cpp)
  set(out_hpp ${out_dir}/${ARG_NAME}.hpp)
  # The folder's files are listed at configure time so edits rebuild the table.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_hpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND korvel_asset_packer --folder ${ARG_FOLDER} --name ${ARG_NAME} --cpp ${out_cpp} --hpp ${out_hpp}
    DEPENDS korvel_asset_packer ${inputs}
    COMMENT "Packing web assets of ${ARG_FOLDER}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_hpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()

# korvel_rgba_image(<target> PNG <file> NAME <symbol>)
# Decodes a PNG at build time into static straight RGBA bytes: `korvel::ImageView <symbol>()`.
function(korvel_rgba_image target)
  cmake_parse_arguments(ARG "" "PNG;NAME" "" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_gen)
  set(out_cpp ${out_dir}/${ARG_NAME}.cpp)
  set(out_hpp ${out_dir}/${ARG_NAME}.hpp)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_hpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND korvel_asset_packer --rgba ${ARG_PNG} --name ${ARG_NAME} --cpp ${out_cpp} --hpp ${out_hpp}
    DEPENDS korvel_asset_packer ${ARG_PNG}
    COMMENT "Decoding ${ARG_PNG}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_hpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()

# korvel_embedded_file(<target> FILE <file> NAME <symbol>)
# The file's bytes as they are: `std::span<const std::uint8_t> <symbol>()`.
function(korvel_embedded_file target)
  cmake_parse_arguments(ARG "" "FILE;NAME" "" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_gen)
  set(out_cpp ${out_dir}/${ARG_NAME}.cpp)
  set(out_hpp ${out_dir}/${ARG_NAME}.hpp)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_hpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND korvel_asset_packer --bytes ${ARG_FILE} --name ${ARG_NAME} --cpp ${out_cpp} --hpp ${out_hpp}
    DEPENDS korvel_asset_packer ${ARG_FILE}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp} ${out_hpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
