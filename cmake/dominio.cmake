# The maker's domain becomes, reversed, the application identifier (the
# single-instance key, a D-Bus name on Linux) and the iSCSI naming authority.
# In the identifier every dot-separated element must start with a letter (a
# label such as "3com" would leave the console unable to start), and an iSCSI
# name holds only letters, digits, hyphens and dots: a domain that breaks
# either is refused here, with its reason, rather than at run time.
function(orvane_controlla_dominio dominio)
    if(dominio STREQUAL "")
        message(FATAL_ERROR "ORVANE_MAKER_DOMAIN is empty: give the maker's Internet domain, "
                            "e.g. produttore.example")
    endif()
    string(REPLACE "." ";" etichette "${dominio}")
    foreach(etichetta IN LISTS etichette)
        if(NOT etichetta MATCHES "^[A-Za-z][A-Za-z0-9-]*$")
            message(FATAL_ERROR
                "ORVANE_MAKER_DOMAIN \"${dominio}\" cannot be used: its label \"${etichetta}\" "
                "does not start with a letter or holds characters other than letters, digits "
                "and hyphens (or is empty). The application identifier, the domain's labels "
                "reversed followed by orvane.console, would not be valid. Choose a domain "
                "whose every label starts with a letter.")
        endif()
    endforeach()
endfunction()
