# Stages the resource folder next to the binary: templates, static files, the
# schema and, when present, the official lookup lists (never kept in the repo).
file(MAKE_DIRECTORY ${DESTINAZIONE}/data/alloggiati ${DESTINAZIONE}/data/istat)
file(COPY ${SORGENTE}/templates ${SORGENTE}/static DESTINATION ${DESTINAZIONE})
file(COPY ${SORGENTE}/data/schema.sql DESTINATION ${DESTINAZIONE}/data)
foreach(f alloggiati/comuni.csv alloggiati/stati.csv alloggiati/documenti.csv istat/Elenco-comuni-italiani.csv)
  if(EXISTS ${DATI_UFFICIALI}/${f})
    get_filename_component(cartella ${DESTINAZIONE}/data/${f} DIRECTORY)
    file(COPY ${DATI_UFFICIALI}/${f} DESTINATION ${cartella})
  endif()
endforeach()
