import { avvia } from './aiuto.mjs';
const app = await avvia({ liste: true });
const { page } = app;
await page.goto(app.base + '/impostazioni/');
await page.click('#carica-demo');
await page.waitForLoadState('load');
if (process.env.SQL) (await import('./aiuto.mjs')).sqlSu(app.datiDir, process.env.SQL);
const pagine = (process.env.PAGINE || '/,/soggiorni/,/soggiorni/calendario,/contratti/,/contratti/1,/pagamenti/,/impostazioni/,/immobili/,/inquilini/,/ospiti/,/ricevute/,/report/').split(',');
for (const [w, h] of [[1366, 768], [390, 844]]) {
  await page.setViewportSize({ width: w, height: h });
  for (const p of pagine) {
    await page.goto(app.base + p);
    const nome = p.replace(/[\/?=&]+/g, '_') || 'home';
    await page.screenshot({ path: `/tmp/pagine_shot/${w}${nome}.png`, fullPage: process.env.PIENA !== '0' });
    const largo = await page.evaluate(() => document.documentElement.scrollWidth);
    console.log(w, p, 'scrollWidth', largo);
  }
}
console.log(app.problemi());
await app.chiudi();
