# Builds the console's icon file from the project's images: seven 32-bit RGBA
# images, 16 to 256 pixels; a size without its own image is scaled from the
# largest one. Inputs: CONVERT (ImageMagick), CARTELLA (icons/), USCITA (.ico).
set(immagini "")
foreach(lato 16 24 32 48 64 128 256)
    set(propria "${CARTELLA}/orvane-${lato}.png")
    if(EXISTS "${propria}")
        list(APPEND immagini "(" "${propria}" ")")
    else()
        list(APPEND immagini "(" "${CARTELLA}/orvane.png" -resize "${lato}x${lato}" ")")
    endif()
endforeach()
execute_process(
    COMMAND "${CONVERT}" ${immagini} -depth 8 -alpha on -define icon:format=bmp "${USCITA}"
    RESULT_VARIABLE esito)
if(NOT esito EQUAL 0)
    message(FATAL_ERROR "icona non creata: ${esito}")
endif()
