// Matching the incoming movements to what they may pay: rent instalments
// (one, a sum of a tenant's open ones, or a part of one) and the stays a
// platform's payout covers. Proposed with the reasons, never recorded until
// the landlord confirms one.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/esito.h"
#include "velmora/sqlite.h"

namespace velmora::banca {

// A movement closer than this to an instalment's due date is "in time" (days).
inline constexpr int GIORNI_FINESTRA = 35;
// The withholding platforms take from short-stay rents, in percent of the gross.
inline constexpr double RITENUTA_PIATTAFORMA = 21.0;

struct Proposta {
  enum class Tipo { RATE, SOGGIORNI } tipo = Tipo::RATE;
  long long contratto_id = 0;
  std::vector<long long> pagamenti;  // instalments, oldest first
  std::vector<long long> soggiorni;  // stays of the payout, by arrival
  bool parziale = false;             // the amount pays part of the one instalment
  std::string titolo;                // who and what, as the queue shows it
  std::vector<std::string> motivi;   // why, in Italian, strongest first
  int punteggio = 0;
  // A payout: gross of the stays, commissions, withholding (their net is the amount).
  double lordo = 0, commissione = 0, ritenuta = 0;
};

// For each incoming movement in euro still in the queue among `movimenti`
// (rows of banca_movimenti), its proposals, best first, at most `quante`;
// movements with none are absent. All that is needed is read once, whatever
// the number of movements.
std::map<long long, std::vector<Proposta>> proponi(Connessione& db, const std::vector<Riga>& movimenti,
                                                   size_t quante = 3);

// The open instalments due within two months of a date, nearest first, for a
// match the landlord chooses alone: the instalment's id and how the list names
// it (tenants, property, month, what is still owed).
std::vector<std::pair<long long, std::string>> rate_vicine(Connessione& db, std::string_view data, size_t quante = 30);

// The platform a payout comes from, as its counterparty or description name it.
struct Piattaforma {
  std::string codice;  // the stays' booking source: airbnb, booking, altro
  std::string nome;    // as the page names it
};
std::optional<Piattaforma> piattaforma_del_bonifico(const Riga& movimento);

// A stay not yet paid, for a payout the landlord matches alone.
struct SoggiornoDaPagare {
  long long id = 0;
  std::string testo;  // property, dates, booking code
  double lordo = 0, ritenuta = 0;
  std::optional<double> commissione;  // absent when the stay does not say it
};
// The channel's stays not yet paid that arrived in the year before the date
// (or up to three days after it), the latest first, at most `quanti`: those a
// payout of that date may cover.
std::vector<SoggiornoDaPagare> soggiorni_da_pagare(Connessione& db, std::string_view canale, std::string_view data,
                                                   size_t quanti = 30);

struct Confermato {
  std::string messaggio;
  std::vector<std::string> errori_ricevuta;  // receipts asked for but refused (the payments stay)
};
// Records the movement's amount on the instalments, oldest first, each getting
// what it still owes and the last whatever remains, exactly as the payment
// form records a payment (with its receipt when asked); the payer's IBAN is
// remembered for the contract, and the movement leaves the queue. Refused: a
// movement not waiting or not incoming in euro, instalments of more than one
// contract, settled already, or more than the amount can reach.
Esito<Confermato> conferma_rate(Connessione& db, long long movimento_id, const std::vector<long long>& pagamenti_scelti,
                                bool genera_ricevuta);
// Marks the stays paid on the movement's date with their gross, commission and
// withholding, once the arithmetic holds: the stays' gross less commissions
// and withholding is the amount (a commission the stays do not say is what is
// left, when only one is missing). The stays are of one channel, the payout's
// platform when the movement names it. The movement leaves the queue.
Esito<Confermato> conferma_soggiorni(Connessione& db, long long movimento_id, const std::vector<long long>& soggiorni_scelti);

}  // namespace velmora::banca
