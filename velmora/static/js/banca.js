// The columns page: proposing the columns again from another header row.
(() => {
  const link = document.getElementById('ricalcola');
  if (!link) return;
  link.addEventListener('click', (e) => {
    e.preventDefault();
    const riga = document.getElementById('intestazione').value.trim();
    location.href = link.dataset.base + '?intestazione=' + encodeURIComponent(riga);
  });
})();
